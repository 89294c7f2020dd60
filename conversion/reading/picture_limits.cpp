#include "conversion/reading/picture_limits.h"

namespace hamconv {

std::string tooLargeMessage(std::int64_t width, std::int64_t height) {
    return "Picture too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

}  // namespace hamconv
