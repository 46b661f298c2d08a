# Run by cpack once every package's files are laid out and before they are zipped. When
# signing is configured in the environment, signs every program and DLL of every package
# (tools/sign) and writes their detached signatures to Torneval-<version>-win32-signatures.zip
# beside the packages, each as <package>/<path in the package>.sig. Without it, nothing.
#   TORNEVAL_SIGN_PKCS11_MODULE, TORNEVAL_SIGN_KEY   a key in a PKCS#11 token, or
#   TORNEVAL_SIGN_PKCS12                             a PKCS#12 file;
#   TORNEVAL_SIGN_CERTS      the certificate chain (PEM);
#   TORNEVAL_SIGN_PIN        the token's PIN or the file's password;
#   TORNEVAL_SIGN_TIMESTAMP  a timestamp server, optional;
#   TORNEVAL_SIGN_CA         a root to verify each signature against, optional.
if("$ENV{TORNEVAL_SIGN_KEY}" STREQUAL "" AND "$ENV{TORNEVAL_SIGN_PKCS12}" STREQUAL "")
    return()
endif()
set(signatures "${CPACK_TOPLEVEL_DIRECTORY}/signatures")
# Each content is signed once: the copies of one program in several packages stay one file.
set(signed_by_content "${CPACK_TOPLEVEL_DIRECTORY}/signed-by-content")
file(REMOVE_RECURSE "${signatures}" "${signed_by_content}")
file(GLOB components LIST_DIRECTORIES true RELATIVE "${CPACK_TEMPORARY_DIRECTORY}" "${CPACK_TEMPORARY_DIRECTORY}/*")
set(entries "")
foreach(component ${components})
    string(TOUPPER "${component}" upper)
    set(package "${CPACK_ARCHIVE_${upper}_FILE_NAME}")
    if(package STREQUAL "")
        message(FATAL_ERROR "no package name for the component ${component}")
    endif()
    set(staged "${CPACK_TEMPORARY_DIRECTORY}/${component}")
    file(GLOB_RECURSE programs LIST_DIRECTORIES false "${staged}/*.exe" "${staged}/*.dll")
    if(NOT programs)
        continue()
    endif()
    # tools/sign reads the key and the rest from the environment.
    execute_process(COMMAND "${CPACK_TORNEVAL_SOURCE_DIR}/tools/sign"
            --signatures "${signatures}/${package}" --root "${staged}" --same "${signed_by_content}"
            ${programs}
        COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND entries "${package}")
endforeach()
set(zip "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}-signatures.zip")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${zip}" --format=zip ${entries}
    WORKING_DIRECTORY "${signatures}" COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Signatures: ${zip}")
