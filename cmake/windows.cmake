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

# A guest DLL of ours, TORNEVAL.dll and the test DLLs that must be built as it is: no C
# runtime, no libgcc, no libssp, so nothing runs at load but DllMain, the image's entry point;
# the stack protector's guard comes from plugin/stack_guard.cpp. Imports are system DLLs only.
function(torneval_guest_dll target)
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:${TORNEVAL_PRODUCT_FLAGS} -fstack-protector-strong
            -Os -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-ident
            -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.>)
    target_link_options(${target} PRIVATE
        -nostdlib -nostartfiles -Wl,--entry=_DllMain@12
        -s -Wl,--gc-sections
        -Wl,--no-seh -Wl,--dynamicbase -Wl,--nxcompat
        -Wl,--no-insert-timestamp -Wl,--disable-auto-image-base  # the same bytes from any folder
        -Wl,--exclude-all-symbols
        -Wl,-Map=$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.map)  # for tests
    target_link_libraries(${target} PRIVATE kernel32 user32 advapi32 uuid)
    add_test(NAME ${target}_needs_no_runtime_support
        COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP}
            "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:${target}>,|>"
            -P ${PROJECT_SOURCE_DIR}/cmake/check-guest-objects.cmake)
endfunction()

add_library(torneval SHARED ${TORNEVAL_SOURCES} plugin/stack_guard.cpp
    resources/torneval.rc resources/torneval.def)
set_target_properties(torneval PROPERTIES OUTPUT_NAME TORNEVAL PREFIX "" SUFFIX ".dll")
target_include_directories(torneval PRIVATE ${PROJECT_SOURCE_DIR} ${GENERATED_RESOURCES})
torneval_guest_dll(torneval)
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
