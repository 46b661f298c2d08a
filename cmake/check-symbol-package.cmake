# cmake -DBUILD=dir -DRUN="wine-run;prefix" -DCHECK=symbol_store_check.exe -P check-symbol-package.cmake
# Makes the symbols package with cpack, unpacks it afresh and has a Windows program check that a
# debugger would find the build's DLL and PDB in it.
set(out ${BUILD}/symbols-check)
file(REMOVE_RECURSE ${out})
file(MAKE_DIRECTORY ${out})
execute_process(COMMAND cpack -D CPACK_COMPONENTS_ALL=symbols -B ${out}/package
    WORKING_DIRECTORY ${BUILD} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB zip ${out}/package/*-symbols.zip)
if(NOT zip)
    message(FATAL_ERROR "cpack made no symbols package")
endif()
file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${out}/unpacked)
file(GLOB store LIST_DIRECTORIES true ${out}/unpacked/*/symbols)
execute_process(COMMAND ${RUN} ${CHECK} ${store} ${BUILD}/bin/TORNEVAL.dll ${BUILD}/bin/TORNEVAL.pdb
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the symbols package is not a store of this build's DLL and PDB")
endif()
