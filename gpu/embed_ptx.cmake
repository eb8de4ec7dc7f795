# Turns the compiler's PTX into the module we ship and a C++ source that embeds it.
#   IN   PTX from nvcc        PTX  the module as shipped      CPP  generated source
#   ISA  PTX ISA version to declare (the lowest the module needs; ptxas checks it in the tests)
file(READ "${IN}" text)

string(REGEX MATCH "\n\\.version [0-9]+\\.[0-9]+\n" found "${text}")
if(NOT found)
  message(FATAL_ERROR "embed_ptx: no .version line in ${IN}")
endif()
string(REGEX REPLACE "\n\\.version [0-9]+\\.[0-9]+\n" "\n.version ${ISA}\n" text "${text}")
# Load hints that older ISA versions lack; without them every loaded byte counts as used.
string(REGEX REPLACE "\n[ \t]*\\.pragma \"used_bytes_mask [0-9]+\";[^\n]*" "" text "${text}")
file(WRITE "${PTX}" "${text}")

file(READ "${PTX}" hex HEX)
string(REPEAT "[0-9a-f]" 48 row)
string(REGEX REPLACE "(${row})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
file(WRITE "${CPP}" "// Generated from the GPU module's PTX by gpu/embed_ptx.cmake: do not edit.
#include \"gpu/gpu_module.h\"

namespace sfx {
namespace {
const unsigned char kModule[] = {
${hex}
0x00};
}  // namespace

const char* gpuModuleText() { return reinterpret_cast<const char*>(kModule); }

}  // namespace sfx
")
