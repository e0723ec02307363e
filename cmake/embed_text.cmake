# Writes a C++ source that holds a text file, so that a tool carries a
# document it reads (the rule-pack reference) instead of finding it on
# disk:  cmake -DINPUT=file -DOUTPUT=source.cpp -DNAME=kName -P embed_text.cmake
# The source defines `extern const char NAME[]` (the bytes and a NUL) and
# `extern const std::size_t NAME_size` (the bytes without the NUL).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Sixteen bytes a line.
string(REGEX REPLACE "(('[^']*',){16})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n\n"
  "extern const char ${NAME}[];\nextern const std::size_t ${NAME}_size;\n"
  "const char ${NAME}[] = {\n  ${bytes}'\\0'};\n"
  "const std::size_t ${NAME}_size = ${size};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
