// Replays the decoder's kept fuzz corpus (and any crash the fuzzer found) through decode_apng:
// every input decodes or fails with a result, and a decoded one has the canvases it describes.
// Under the sanitizer build this guards the memory safety the fuzzer established.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/apng/apng_decoder.h"
#include "tests/support/file_bytes.h"

namespace {

constexpr std::uint64_t replay_budget = std::uint64_t{64} << 20;

std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> files;
    if (!std::filesystem::is_directory(folder)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    return files;
}

TEST(apng_fuzz_corpus, every_kept_input_decodes_or_fails_cleanly) {
    std::vector<std::string> files = files_in(APNG_FUZZ_DIR "/corpus");
    const std::vector<std::string> crashes = files_in(APNG_FUZZ_DIR "/crashes");
    files.insert(files.end(), crashes.begin(), crashes.end());
    ASSERT_GT(files.size(), 100u);
    std::size_t decoded = 0;
    for (const std::string& path : files) {
        const auto data = test_support::read_file(path);
        apngopt::context ctx;
        apngopt::decoded_apng header;
        const auto r = apngopt::decode_apng(ctx, data.data(), data.data() + data.size(), header, replay_budget);
        if (r != apngopt::decode_result::ok) {
            EXPECT_TRUE(header.rgba_canvases.empty() && header.native_canvases.empty()) << path;
            continue;
        }
        ++decoded;
        const std::uint64_t canvases = std::uint64_t{header.frame_count} + 1;
        EXPECT_EQ(header.delays.size(), canvases * 2) << path;
    }
    // The seeds are valid animations; the corpus keeps some of them.
    EXPECT_GT(decoded, 0u);
}

}  // namespace
