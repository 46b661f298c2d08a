# TORNEVAL.dll, its resources and the Wine suite.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(GENERATED_RESOURCES ${CMAKE_BINARY_DIR}/generated)
add_custom_command(
    OUTPUT ${GENERATED_RESOURCES}/state_on.bmp ${GENERATED_RESOURCES}/state_off.bmp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${GENERATED_RESOURCES}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/resources/make_bitmaps.py ${GENERATED_RESOURCES}
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/make_bitmaps.py
    COMMENT "Drawing the button bitmaps")
set_source_files_properties(resources/torneval.rc PROPERTIES
    OBJECT_DEPENDS "${GENERATED_RESOURCES}/state_on.bmp;${GENERATED_RESOURCES}/state_off.bmp")

add_library(torneval SHARED ${TORNEVAL_SOURCES} resources/torneval.rc resources/torneval.def)
set_target_properties(torneval PROPERTIES OUTPUT_NAME TORNEVAL PREFIX "" SUFFIX ".dll")
target_include_directories(torneval PRIVATE ${PROJECT_SOURCE_DIR} ${GENERATED_RESOURCES})
target_compile_options(torneval PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${TORNEVAL_PRODUCT_FLAGS} -fstack-protector-strong
        -Os -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables
        -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.>)
target_link_options(torneval PRIVATE
    -fstack-protector-strong -static  # libgcc, libssp and winpthread inside, never as DLL imports
    -s -Wl,--gc-sections
    -Wl,--no-seh -Wl,--dynamicbase -Wl,--nxcompat
    -Wl,--no-insert-timestamp -Wl,--disable-auto-image-base  # the same bytes from any folder
    -Wl,--exclude-all-symbols)
install(TARGETS torneval RUNTIME DESTINATION .)

include(cmake/googletest.cmake)
add_subdirectory(tests/wine)
add_subdirectory(tests/bench)

add_subdirectory(examples)

# The release package: the DLL, the two example programs and a read-me, as a ZIP.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Torneval)
set(CPACK_PACKAGE_FILE_NAME Torneval-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
