# Turns the committed glyph atlas into a C++ byte array, after checking it against its checksum.
#   cmake -DATLAS=<glyph_atlas.bin> -DCHECKSUM=<glyph_atlas.sha256> -DOUT=<file.cpp> -P embed_atlas.cmake
file(SHA256 "${ATLAS}" actual)
file(READ "${CHECKSUM}" expected)
string(REGEX MATCH "^[0-9a-fA-F]+" expected "${expected}")
string(TOLOWER "${expected}" expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "The glyph atlas ${ATLAS} does not match its checksum ${CHECKSUM} "
                      "(found ${actual}); redraw it with tools/atlas/regenerate.sh or restore it from git.")
endif()
file(SIZE "${ATLAS}" size)
if(NOT size EQUAL 996352)
  message(FATAL_ERROR "The glyph atlas ${ATLAS} has ${size} bytes, not 996352.")
endif()
file(READ "${ATLAS}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}.tmp"
  "// Generated from the glyph atlas file by embed_atlas.cmake. Do not edit.\n"
  "#include <cstdint>\n"
  "namespace sfx {\n"
  "extern const uint8_t kGlyphAtlasData[996352];\n"
  "alignas(64) const uint8_t kGlyphAtlasData[996352] = {\n${bytes}\n};\n"
  "}  // namespace sfx\n")
file(RENAME "${OUT}.tmp" "${OUT}")
