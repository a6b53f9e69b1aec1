# Turns an assembled real-mode routine into a C++ header: the bytes as the
# array NAME in OUTPUT.
#   cmake -DINPUT= -DOUTPUT= -DNAME= -P embed_code.cmake
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 row)
string(REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")
get_filename_component(source ${INPUT} NAME)
file(WRITE ${OUTPUT}
"// Generated from ${source}; do not edit.
#pragma once

#include <cstdint>

constexpr uint8_t ${NAME}[] = {
    ${bytes}
};
")
