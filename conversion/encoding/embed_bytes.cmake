# Writes OUTPUT, a C++ file defining FUNCTION, which returns the bytes of INPUT.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Made at build time from ${INPUT_NAME}.
#include <cstdint>
#include <span>

namespace ham {
namespace {
constexpr std::uint8_t kBytes[] = {${bytes}};
}  // namespace
std::span<const std::uint8_t> ${FUNCTION}() { return kBytes; }
}  // namespace ham
")
