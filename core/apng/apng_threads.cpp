#include "core/apng/apng_threads.h"

#include <algorithm>

#include "platform/platform.h"

namespace apngopt {

std::uint8_t animation_threads(std::uint8_t image_threads) {
    const unsigned processors = std::max(platform::hardware_threads(), 1u);
    const auto raised = static_cast<std::uint8_t>(std::min<unsigned>(min_image_threads, processors));
    return std::max(image_threads, raised);
}

std::uint8_t animation_zopfli_threads(std::uint8_t threads) { return std::max(threads, zopfli_threaded_form); }

}  // namespace apngopt
