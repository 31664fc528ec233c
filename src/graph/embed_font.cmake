# Turns a font file into a C++ source that holds its bytes, so that the
# program never reads a font at run time.
#   cmake -DINPUT=<font.ttf> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed_font.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "empty font file: ${INPUT}")
endif()
math(EXPR size "${digits} / 2")
# Sixteen bytes per line: editors and compilers cope badly with one huge line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace velandra::graph {\n\n"
  "extern const unsigned char ${SYMBOL}[];\n"
  "extern const size_t ${SYMBOL}Size;\n"
  "alignas(16) const unsigned char ${SYMBOL}[] = {\n${bytes}\n};\n"
  "const size_t ${SYMBOL}Size = ${size};\n\n"
  "}  // namespace velandra::graph\n")
# Rename last so an interrupted build never leaves a half-written source.
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
