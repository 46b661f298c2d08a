# The same sources on Linux against the stand-in, with sanitizers.
# vptr checks need RTTI, which the product is built without.
set(SANITIZERS -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(${SANITIZERS})
add_link_options(${SANITIZERS})

include(cmake/googletest.cmake)
add_subdirectory(tests/native)

option(TORNEVAL_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(TORNEVAL_FUZZ)
    add_subdirectory(tests/fuzz)
endif()
