# cmake -DDLL=path/TORNEVAL.dll -DPDB=path/TORNEVAL.pdb -DSTORE=folder -P symbol-store.cmake
# Lays the DLL and its PDB out as a symbol server does, so that a debugger given the folder as
# a symbol path finds them by the identities a crash dump records:
#   TORNEVAL.dll/<TimeDateStamp, 8 hex digits><SizeOfImage in hex>/TORNEVAL.dll
#   TORNEVAL.pdb/<GUID, 32 hex digits><age in hex>/TORNEVAL.pdb
file(READ "${DLL}" image HEX)

# The little-endian number of `size` bytes at byte `offset` of the image.
function(read_number offset size out)
    math(EXPR at "${offset} * 2")
    math(EXPR last "${size} - 1")
    set(hex "")
    foreach(i RANGE ${last} 0 -1)
        math(EXPR byte "${at} + ${i} * 2")
        string(SUBSTRING "${image}" ${byte} 2 digits)
        string(APPEND hex "${digits}")
    endforeach()
    math(EXPR value "0x${hex}" OUTPUT_FORMAT DECIMAL)
    set(${out} ${value} PARENT_SCOPE)
endfunction()

function(upper_hex value width out)
    math(EXPR hex "${value}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${hex}" 2 -1 hex)
    string(TOUPPER "${hex}" hex)
    string(LENGTH "${hex}" length)
    while(length LESS width)
        string(PREPEND hex "0")
        math(EXPR length "${length} + 1")
    endwhile()
    set(${out} ${hex} PARENT_SCOPE)
endfunction()

read_number(60 4 pe)  # e_lfanew
math(EXPR stamp_at "${pe} + 8")
math(EXPR size_at "${pe} + 80")
read_number(${stamp_at} 4 stamp)
read_number(${size_at} 4 image_size)
upper_hex(${stamp} 8 stamp)
upper_hex(${image_size} 1 image_size)

# The CodeView record: "RSDS", the GUID (three little-endian fields, then eight bytes as they
# stand), the age.
string(FIND "${image}" "52534453" rsds)
math(EXPR odd "${rsds} % 2")
if(rsds LESS 0 OR odd)
    message(FATAL_ERROR "${DLL} has no CodeView record")
endif()
math(EXPR rsds "${rsds} / 2")
set(guid "")
foreach(field "4 4 8" "8 2 4" "10 2 4")
    separate_arguments(field)
    list(GET field 0 offset)
    list(GET field 1 size)
    list(GET field 2 width)
    math(EXPR at "${rsds} + ${offset}")
    read_number(${at} ${size} value)
    upper_hex(${value} ${width} value)
    string(APPEND guid "${value}")
endforeach()
math(EXPR tail_at "(${rsds} + 12) * 2")
string(SUBSTRING "${image}" ${tail_at} 16 tail)
string(TOUPPER "${tail}" tail)
math(EXPR age_at "${rsds} + 20")
read_number(${age_at} 4 age)
upper_hex(${age} 1 age)

get_filename_component(dll_name "${DLL}" NAME)
get_filename_component(pdb_name "${PDB}" NAME)
file(COPY "${DLL}" DESTINATION "${STORE}/${dll_name}/${stamp}${image_size}")
file(COPY "${PDB}" DESTINATION "${STORE}/${pdb_name}/${guid}${tail}${age}")
message(STATUS "Symbol store: ${dll_name}/${stamp}${image_size}, ${pdb_name}/${guid}${tail}${age}")
