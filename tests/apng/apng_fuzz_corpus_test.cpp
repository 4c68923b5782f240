// Replays the decoders' kept fuzz corpora (and any crash the fuzzers found): through decode_apng,
// every input decodes or fails with a result, and a decoded one has the canvases it describes;
// through the frame path's decode_frames, every input decodes or fails with a status, and a
// decoded one holds one whole canvas per frame. Under the sanitizer build this guards the memory
// safety the fuzzers established.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/apng/apng_decoder.h"
#include "core/apng/frame_decode.h"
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

// The kept inputs of one fuzz target: its corpus and its crashes.
std::vector<std::string> kept_inputs(const char* corpus, const char* crashes) {
    std::vector<std::string> files = files_in(std::string(APNG_FUZZ_DIR "/") + corpus);
    const std::vector<std::string> found = files_in(std::string(APNG_FUZZ_DIR "/") + crashes);
    files.insert(files.end(), found.begin(), found.end());
    return files;
}

TEST(apng_fuzz_corpus, every_kept_input_decodes_or_fails_cleanly) {
    const std::vector<std::string> files = kept_inputs("corpus", "crashes");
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

TEST(apng_fuzz_corpus, every_kept_input_of_the_frame_path_decodes_or_fails_cleanly) {
    const std::vector<std::string> files = kept_inputs("frame_corpus", "frame_crashes");
    ASSERT_GT(files.size(), 100u);
    std::size_t decoded = 0;
    for (const std::string& path : files) {
        const auto data = test_support::read_file(path);
        apngframes::snapshot_stack stack;
        const auto admit = [](std::uint64_t bytes) { return bytes <= replay_budget; };
        if (apngframes::decode_frames(data, admit, stack) != apngframes::frame_status::ok) {
            EXPECT_TRUE(stack.pixels.empty() && stack.count() == 0) << path;
            continue;
        }
        ++decoded;
        const std::uint64_t canvas = std::uint64_t{stack.width} * stack.height * apngframes::rgba_bytes;
        EXPECT_GT(stack.count(), 0u) << path;
        EXPECT_EQ(stack.pixels.size(), canvas * stack.count()) << path;
    }
    EXPECT_GT(decoded, 0u);
}

}  // namespace
