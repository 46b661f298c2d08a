# cmake -DOBJDUMP=... -DOBJECTS="a.obj|b.obj" -P check-guest-objects.cmake
# A guest DLL links no run-time library, so nothing would run its static constructors or
# destructors, set up its thread-local storage or unwind its exceptions: such a section in any
# of its objects would be silently ignored. Fails, naming them, if there is one.
string(REPLACE "|" ";" objects "${OBJECTS}")
set(found "")
foreach(object IN LISTS objects)
    execute_process(COMMAND ${OBJDUMP} -h ${object} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} -h ${object} failed")
    endif()
    string(REGEX MATCHALL "\n +[0-9]+ (\\.ctors|\\.dtors|\\.init_array|\\.fini_array|\\.tls|\\.CRT|\\.eh_frame|\\.gcc_except_table)[^ ]*"
           hits "${headers}")
    foreach(hit IN LISTS hits)
        string(REGEX REPLACE "\n +[0-9]+ " "" section "${hit}")
        list(APPEND found "${object}: ${section}")
    endforeach()
endforeach()
if(found)
    list(JOIN found "\n  " report)
    message(FATAL_ERROR "Sections that need a run-time library:\n  ${report}")
endif()
list(LENGTH objects count)
message(STATUS "${count} objects, none needs start-up, TLS or unwinding support")
