# Turns a network file into a C++ source that defines the embedded network:
#   cmake -DINPUT=<network file> -DOUTPUT=<source to write> -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" len)
math(EXPR bytes "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" body "${body}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} at build time; do not edit.\n"
  "#include <cstddef>\n"
  "alignas(64) extern const unsigned char NnueEmbeddedData[] = {\n${body}\n};\n"
  "extern const size_t NnueEmbeddedSize = ${bytes};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
