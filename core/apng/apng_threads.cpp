#include "core/apng/apng_threads.h"

#include <algorithm>

#include "platform/platform.h"

namespace apngopt {

namespace {

// The processors the run may use; one when the system does not say.
unsigned processors() { return std::max(platform::hardware_threads(), 1u); }

}  // namespace

std::uint8_t animation_threads(std::uint8_t image_threads) {
    const auto raised = static_cast<std::uint8_t>(std::min<unsigned>(min_image_threads, processors()));
    return std::max(image_threads, raised);
}

std::uint8_t animation_zopfli_threads(std::uint8_t wanted) {
    const auto usable = static_cast<std::uint8_t>(std::min<unsigned>(wanted, processors()));
    return std::max(usable, zopfli_threaded_form);
}

}  // namespace apngopt
