# Writes OUTPUT: a C++ source holding INPUT's bytes as wrenfold::resources::SYMBOL.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}.\n#include <string_view>\nnamespace wrenfold::resources {\nnamespace {\nconst unsigned char data[] = {\n${bytes}0};\n}\nextern const std::string_view ${SYMBOL}(reinterpret_cast<const char*>(data), ${size});\n}\n")
