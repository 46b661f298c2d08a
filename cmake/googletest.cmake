# GoogleTest from Debian's sources, built with this configuration's compiler.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
endif()
add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)
