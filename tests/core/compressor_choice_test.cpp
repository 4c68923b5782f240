// The compressor hooks (their streams inflated by zlib and libdeflate, the zopfli hook's
// parameters) and the rules that choose a hook and a filter strategy for an image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "core/png/lossless/compressor_choice.h"
#include "core/records/default_flags.h"
#include "core/records/image_context.h"
#include "lodepng/state.h"
#include "lodepng/encoder.h"
#include "platform/platform.h"
#include "tests/lodepng/encode_support.h"
#include "tests/lodepng/libpng_oracle.h"
#include "tests/zopfli/zopfli_test_support.h"
#include "zopfli/deflate.h"
#include "zopfli/options.h"

namespace {

using zopfli_test::bytes;

// A context as the dispatcher builds it, with the fields the choices read set per case.
image_context fresh_context() {
    // Eight hardware threads and an input size of 1000 are fixed, so every case starts from the
    // same defaults and sets only the fields its choice reads.
    default_flags flags {};
    default_flags_init(flags, 8);
    image_context ctx {};
    image_context_init(ctx, flags, 1000);
    return ctx;
}

// The stream a hook produced, released at scope end.
struct hook_output {
    unsigned char* data = nullptr;
    std::size_t size = 0;
    unsigned result = 0;
    hook_output() = default;
    // Copies are deleted so exactly one object frees the stream.
    hook_output(const hook_output&) = delete;
    hook_output& operator=(const hook_output&) = delete;
    // data is released with std::free, so it must hold a malloc-family allocation or null.
    ~hook_output() { std::free(data); }
    // Copies the stream out so it can be compared with another hook_output's stream or a directly
    // made one.
    [[nodiscard]] bytes stream() const { return bytes(data, data + size); }
};

void run_hook(lodepng::compress_callback* hook, const bytes& input, const lodepng::compress_settings* settings,
              hook_output& out) {
    // Calls the hook as the PNG encoder would: output pointer and size by address, then the input,
    // then settings that may be null. The return code is kept, and 0 means success in every test
    // here.
    out.result = hook(&out.data, &out.size, input.data(), input.size(), settings);
}

// Filtered PNG rows look like this: runs, repeats and noise.
const bytes& sample_input() {
    // Built once on first use and shared by every test. Being static, the returned reference stays
    // valid.
    static const bytes input = zopfli_test::mixed_sections(7, 40000, 3000);
    return input;
}

struct level_hook_case {
    const char* name;
    lodepng::compress_callback* hook;
};
// Lets gtest print a case by its name rather than by its raw bytes.
void PrintTo(const level_hook_case& c, std::ostream* os) { *os << c.name; }

// Twelve codes, each with a hook of its own. The installing test below sends every other code to
// the level 77 hook.
const level_hook_case level_hook_cases[] = {
    {"level_0", compress_level_0},   {"level_4", compress_level_4},   {"level_7", compress_level_7},
    {"level_8", compress_level_8},   {"level_9", compress_level_9},   {"level_10", compress_level_10},
    {"level_11", compress_level_11}, {"level_12", compress_level_12}, {"level_13", compress_level_13},
    {"level_77", compress_level_77}, {"level_88", compress_level_88}, {"level_89", compress_level_89},
};

class core_compressor_level_hooks : public testing::TestWithParam<level_hook_case> {};

TEST_P(core_compressor_level_hooks, level_hook_streams_inflate_back_with_zlib_and_libdeflate) {
    const bytes& input = sample_input();
    // Besides the sample, a one-byte input and a 70,000-byte run are tried. The run is longer than
    // a stored block's 65,535-byte limit.
    for (const bytes& data : {input, bytes{0}, bytes(70000, 0x41)}) {
        hook_output out;
        run_hook(GetParam().hook, data, nullptr, out);
        ASSERT_EQ(out.result, 0u);
        ASSERT_NE(out.data, nullptr);
        // Both decoders are told the expected size and must give the input back exactly.
        EXPECT_EQ(zopfli_test::inflate_with_zlib(out.data, out.size, data.size()), data);
        EXPECT_EQ(zopfli_test::inflate_with_libdeflate(out.data, out.size, data.size()), data);
    }
}

// The name generator labels each instance with the case's name, so a failure shows which level
// hook broke.
INSTANTIATE_TEST_SUITE_P(all_levels, core_compressor_level_hooks, testing::ValuesIn(level_hook_cases),
                         [](const testing::TestParamInfo<level_hook_case>& info) { return info.param.name; });

// A level hook takes its level from which function is called. Even a zopfli parameter block in
// custom_context must leave compress_level_9's stream unchanged.
TEST(core_compressor_hooks, level_hooks_ignore_the_settings_context) {
    zopfli_param_bytes params {9, 4, 20, 1};
    lodepng::compress_settings settings;
    settings.custom_context = &params;
    hook_output with;
    hook_output without;
    run_hook(compress_level_9, sample_input(), &settings, with);
    run_hook(compress_level_9, sample_input(), nullptr, without);
    ASSERT_EQ(with.result, 0u);
    ASSERT_EQ(without.result, 0u);
    EXPECT_EQ(with.stream(), without.stream());
}

// The zopfli stream for the four parameter bytes, made directly.
std::optional<bytes> direct_zopfli(const zopfli_param_bytes& p, const bytes& input) {
    // Runs the zopfli encoder with the same four values (and 1 in the third place), so the hook's
    // output can be compared byte for byte.
    Zopflioptions options;
    zopfli_init_options(&options, p.level, p.threads, 1, p.iterations, p.ignore_prior_stats);
    return zopfli_test::deflate(options, input);
}

TEST(core_compressor_hooks, zopfli_hook_reads_its_four_parameter_bytes) {
    const bytes& input = sample_input();
    const zopfli_param_bytes cases[] = {
        {2, 1, 1, 0}, {5, 1, 3, 0}, {7, 1, 2, 0}, {7, 1, 2, 1}, {5, 3, 2, 0}, {9, 1, 4, 1},
    };
    std::vector<bytes> streams;
    for (const zopfli_param_bytes& p : cases) {
        SCOPED_TRACE(testing::Message() << "level " << int{p.level} << ", threads " << int{p.threads}
                                        << ", iterations " << int{p.iterations} << ", flag "
                                        << int{p.ignore_prior_stats});
        // The hook gets a pointer to a copy held for this iteration rather than to the const table
        // row.
        zopfli_param_bytes held = p;
        lodepng::compress_settings settings;
        settings.custom_context = &held;
        hook_output out;
        run_hook(compress_zopfli, input, &settings, out);
        ASSERT_EQ(out.result, 0u);
        EXPECT_EQ(zopfli_test::inflate_with_zlib(out.data, out.size, input.size()), input);
        // direct_zopfli gives nullopt on failure, and an empty optional never equals a stream, so
        // a failed direct encode also fails this line.
        EXPECT_EQ(out.stream(), direct_zopfli(p, input));
        streams.push_back(out.stream());
    }
    // The parameters reach the encoder: the rows do not all give one stream.
    std::sort(streams.begin(), streams.end());
    // After sorting, unique packs the distinct streams at the front. More than two distinct
    // streams among six cases shows the parameters are not all ignored.
    EXPECT_GT(std::unique(streams.begin(), streams.end()) - streams.begin(), 2);
}

// Null settings, and settings without a custom_context, both fall back to the stream direct_zopfli
// makes for {2, 1, 1, 0}.
TEST(core_compressor_hooks, zopfli_hook_without_context_runs_level_2_on_one_thread) {
    const bytes& input = sample_input();
    const std::optional<bytes> expected = direct_zopfli({2, 1, 1, 0}, input);
    ASSERT_TRUE(expected.has_value());
    lodepng::compress_settings no_context;
    // The casts give both entries one pointer type so that the braced list can form.
    for (const lodepng::compress_settings* settings : {static_cast<const lodepng::compress_settings*>(nullptr),
                                                        static_cast<const lodepng::compress_settings*>(&no_context)}) {
        hook_output out;
        run_hook(compress_zopfli, input, settings, out);
        ASSERT_EQ(out.result, 0u);
        EXPECT_EQ(out.stream(), *expected);
    }
}

// At level 7 on one thread zopfli keeps statistics per thread; a worker that optimised other
// files first must still write the same stream for this one.
TEST(core_compressor_hooks, zopfli_stream_does_not_depend_on_earlier_calls_on_the_thread) {
    zopfli_param_bytes params {7, 1, 3, 0};
    lodepng::compress_settings settings;
    settings.custom_context = &params;
    const bytes& input = sample_input();
    const bytes earlier = zopfli_test::text_like(3, 30000);

    bytes alone;
    // The reference stream is made on a new thread that has run no zopfli call before. The main
    // thread then compresses unrelated text first and must still produce the same stream.
    std::thread fresh([&] {
        hook_output out;
        run_hook(compress_zopfli, input, &settings, out);
        alone = out.stream();
    });
    // alone is written by the thread and read only after this join.
    fresh.join();

    hook_output first;
    run_hook(compress_zopfli, earlier, &settings, first);
    ASSERT_EQ(first.result, 0u);
    hook_output after;
    run_hook(compress_zopfli, input, &settings, after);
    ASSERT_EQ(after.result, 0u);
    EXPECT_EQ(after.stream(), alone);
}

struct size_limit_case {
    const char* name;
    lodepng::compress_callback* hook;
    zopfli_param_bytes zopfli;  // read only by compress_zopfli
};

// A hook under a size limit, for each compressor a final encode may run (the greedy, lazy,
// near-optimal and literal parsers, zopfli on one thread and threaded): a limit the stream stays
// within gives the very stream of no limit; a limit the stream passes ends the hook with "over
// the limit" and no stream.
TEST(core_compressor_hooks, size_limit_keeps_a_stream_within_it_and_stops_one_past_it) {
    const size_limit_case cases[] = {
        {"level_0", compress_level_0, {}},     {"level_7", compress_level_7, {}},
        {"level_12", compress_level_12, {}},   {"level_77", compress_level_77, {}},
        {"level_89", compress_level_89, {}},   {"zopfli_one_thread", compress_zopfli, {5, 1, 2, 0}},
        {"zopfli_threaded", compress_zopfli, {5, 3, 2, 0}},
    };
    const bytes input = zopfli_test::mixed_sections(9, 200000, 3000);
    for (const size_limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        zopfli_param_bytes params = c.zopfli;
        lodepng::compress_settings settings;
        // Only compress_zopfli reads custom_context, so the level hooks are given null.
        settings.custom_context = c.hook == compress_zopfli ? &params : nullptr;
        hook_output plain;
        run_hook(c.hook, input, &settings, plain);
        ASSERT_EQ(plain.result, 0u);
        // The unlimited stream is the yardstick. Limits equal to its size, one above it and ten
        // times it must all give that exact stream, so a stream exactly at the limit passes.
        const std::size_t size = plain.size;
        for (const std::size_t within : {size, size + 1, 10 * size}) {
            settings.size_limit = within;
            hook_output out;
            run_hook(c.hook, input, &settings, out);
            EXPECT_EQ(out.result, 0u) << "limit " << within;
            EXPECT_EQ(out.stream(), plain.stream()) << "limit " << within;
        }
        // Half the size and a limit of one byte are both exceeded. The hook must then return
        // lodepng::error_over_size_limit and leave data null, so hook_output has nothing to free.
        for (const std::size_t passed : {size / 2, std::size_t {1}}) {
            settings.size_limit = passed;
            hook_output out;
            run_hook(c.hook, input, &settings, out);
            EXPECT_EQ(out.result, unsigned {lodepng::error_over_size_limit}) << "limit " << passed;
            EXPECT_EQ(out.data, nullptr) << "limit " << passed;
        }
    }
}

// ---- Installing hooks -------------------------------------------------------------------

struct level_code_case {
    std::uint8_t code;
    lodepng::compress_callback* hook;
};

// Each code installs its hook and clears custom_context even though it held the context. The code
// itself is stored in compressor_level, including the codes sent to the level 77 hook (6, 1, 80
// and 255).
TEST(core_compressor_choice, set_compressor_level_installs_the_hook_of_the_code_and_records_it) {
    const level_code_case cases[] = {
        {0, compress_level_0},   {4, compress_level_4},   {7, compress_level_7},   {8, compress_level_8},
        {9, compress_level_9},   {10, compress_level_10}, {11, compress_level_11}, {12, compress_level_12},
        {13, compress_level_13}, {77, compress_level_77}, {88, compress_level_88}, {89, compress_level_89},
        // Codes without a hook of their own run the literal-only level and are still recorded.
        {6, compress_level_77},  {1, compress_level_77},  {80, compress_level_77}, {255, compress_level_77},
    };
    for (const level_code_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << int{c.code});
        image_context ctx = fresh_context();
        lodepng::State state;
        // Set to non-null beforehand so the test shows that set_compressor_level clears it.
        state.encoder.compress.custom_context = &ctx;
        set_compressor_level(c.code, state, &ctx);
        EXPECT_EQ(state.encoder.compress.compress_callback, c.hook);
        EXPECT_EQ(state.encoder.compress.custom_context, nullptr);
        EXPECT_EQ(ctx.compressor_level, c.code);
    }
}

// What a choice leaves behind: the hook, the recorded level, zopfli's parameters when it is
// zopfli, and the image's thread count.
struct expected_choice {
    lodepng::compress_callback* hook;
    std::uint8_t compressor_level;
    zopfli_param_bytes zopfli;  // read only when the hook is compress_zopfli
    std::uint8_t threads_after;
};

// A thread count in the tables that stands for the raised count: the hardware threads, at most 16.
constexpr std::uint8_t raised = 0xFE;
// A level recorded before the choice, so that a choice that leaves it alone shows.
constexpr std::uint8_t untouched = 99;
constexpr std::uint8_t not_given = png_level_not_given;

// Gives the value a raised entry stands for: the hardware thread count capped at 16, or 1 when the
// platform reports 0.
std::uint8_t raised_threads() {
    const unsigned hardware = platform::hardware_threads();
    return static_cast<std::uint8_t>(hardware == 0 ? 1 : std::min(hardware, 16u));
}

struct compressor_case {
    const char* name;
    std::uint8_t level;
    std::uint32_t pixels;
    std::uint8_t type;
    std::uint32_t colours;
    bool few;
    bool photo;
    bool second_smaller;
    std::uint8_t threads;
    expected_choice expected;
};

// Copies the case into a fresh context and marks compressor_level with 99 so a level left alone
// shows. It then runs the choice and compares the hook, the level, the image threads and, for
// zopfli, the parameter block.
void check_choice(const compressor_case& c, bool trial) {
    SCOPED_TRACE(c.name);
    image_context ctx = fresh_context();
    ctx.png_level = c.level;
    ctx.pixel_count = c.pixels;
    ctx.target_colour_type = c.type;
    ctx.colour_count = c.colours;
    ctx.few_colours = c.few;
    ctx.photo_like = c.photo;
    ctx.second_trial_smaller = c.second_smaller;
    ctx.image_threads = c.threads;
    ctx.compressor_level = untouched;
    lodepng::State state;
    choose_compressor(trial, state, &ctx);

    const expected_choice& e = c.expected;
    // A raised entry is resolved on the running machine here, so the tables hold on any hardware.
    const std::uint8_t threads_after = e.threads_after == raised ? raised_threads() : e.threads_after;
    EXPECT_EQ(state.encoder.compress.compress_callback, e.hook);
    EXPECT_EQ(ctx.compressor_level, e.compressor_level);
    EXPECT_EQ(int{ctx.image_threads}, int{threads_after});
    // A zopfli choice must point custom_context at the context's own zopfli_params, so the hook
    // reads the values written there. Every other hook gets null.
    if (e.hook == compress_zopfli) {
        EXPECT_EQ(state.encoder.compress.custom_context, &ctx.zopfli_params);
        const std::uint8_t threads = e.zopfli.threads == raised ? raised_threads() : e.zopfli.threads;
        EXPECT_EQ(int{ctx.zopfli_params.level}, int{e.zopfli.level});
        EXPECT_EQ(int{ctx.zopfli_params.threads}, int{threads});
        EXPECT_EQ(int{ctx.zopfli_params.iterations}, int{e.zopfli.iterations});
        EXPECT_EQ(int{ctx.zopfli_params.ignore_prior_stats}, int{e.zopfli.ignore_prior_stats});
    } else {
        EXPECT_EQ(state.encoder.compress.custom_context, nullptr);
    }
}

// Zeros, never compared, because these rows do not choose zopfli.
constexpr zopfli_param_bytes no_zopfli {0, 0, 0, 0};

// Traced from the rows: RGBA with 7,901 to 8,000 colours takes level 4, while RGBA just outside
// that band, and RGB inside it, take level 0. Few colours choose zopfli, recorded as level 11, at
// effort 3, 4 or not given, with 2 iterations at effort 3 and 8 otherwise. At effort 2 they take
// level 11 instead, and a photo-like image with few colours at effort 1 takes level 7.
TEST(core_compressor_choice, quick_trials_follow_the_trial_table) {
    // Photos at effort 3 step from level 11 to 10 at 147,456 pixels, to 9 above 3,686,400 and to 8
    // above 10,061,584. At effort 4 they take level 8 up to 10,061,584 pixels and zopfli level 10
    // above it, with one iteration and the image's own thread count. The fresh-statistics flag is
    // set at 14,999,105 pixels.
    const compressor_case cases[] = {
        // name, effort level, pixels, colour type, colours, few, photo, second, threads -> hook, level, zopfli, threads
        {"palette base", 4, 1000, 3, 200, false, false, false, 2, {compress_level_7, 7, no_zopfli, 2}},
        {"RGBA at 7,901 colours", 4, 1000, 6, 7901, false, false, false, 2, {compress_level_4, 4, no_zopfli, 2}},
        {"RGBA at 8,000 colours", 4, 1000, 6, 8000, false, false, false, 2, {compress_level_4, 4, no_zopfli, 2}},
        {"RGBA at 7,900 colours", 4, 1000, 6, 7900, false, false, false, 2, {compress_level_0, 0, no_zopfli, 2}},
        {"RGBA at 8,001 colours", 4, 1000, 6, 8001, false, false, false, 2, {compress_level_0, 0, no_zopfli, 2}},
        {"RGB in the RGBA band", 4, 1000, 2, 7950, false, false, false, 2, {compress_level_0, 0, no_zopfli, 2}},
        {"12-colour palette at level 3", 3, 1000, 3, 12, true, false, false, 4, {compress_zopfli, 11, {5, 4, 2, 0}, 4}},
        {"few colours at level 4", 4, 1000, 2, 12, true, false, false, 3, {compress_zopfli, 11, {5, 3, 8, 0}, 3}},
        {"few colours, no level", not_given, 1000, 2, 12, true, false, false, 3,
         {compress_zopfli, 11, {5, 3, 8, 0}, 3}},
        // zopfli on one thread writes other streams than on two or more: it gets at least two,
        // whether the file runs alone or among others.
        {"few colours on one thread", 4, 1000, 2, 12, true, false, false, 1, {compress_zopfli, 11, {5, 2, 8, 0}, 1}},
        {"few colours at level 2", 2, 1000, 3, 12, true, false, false, 2, {compress_level_11, 11, no_zopfli, 2}},
        {"few photo colours at level 1", 1, 1000, 3, 12, true, true, false, 2, {compress_level_7, 7, no_zopfli, 2}},
        {"photo at level 2", 2, 5000000, 6, 8192, false, true, false, 2, {compress_level_7, 7, no_zopfli, 2}},
        {"photo level 3 147,455 px", 3, 147455, 6, 8192, false, true, false, 2, {compress_level_11, 11, no_zopfli, 2}},
        {"photo level 3 147,456 px", 3, 147456, 6, 8192, false, true, false, 2, {compress_level_10, 10, no_zopfli, 2}},
        {"photo level 3 3,686,400 px", 3, 3686400, 6, 8192, false, true, false, 2, {compress_level_10, 10, no_zopfli, 2}},
        {"photo level 3 3,686,401 px", 3, 3686401, 6, 8192, false, true, false, 2, {compress_level_9, 9, no_zopfli, 2}},
        {"photo level 3 10,061,584 px", 3, 10061584, 6, 8192, false, true, false, 2, {compress_level_9, 9, no_zopfli, 2}},
        {"photo level 3 10,061,585 px", 3, 10061585, 6, 8192, false, true, false, 2, {compress_level_8, 8, no_zopfli, 2}},
        {"photo level 4 147,455 px", 4, 147455, 6, 8192, false, true, false, 2, {compress_level_8, 8, no_zopfli, 2}},
        {"photo level 4 10,061,584 px", 4, 10061584, 6, 8192, false, true, false, 2, {compress_level_8, 8, no_zopfli, 2}},
        {"photo level 4 huge, 4 threads", 4, 10061585, 6, 8192, false, true, false, 4,
         {compress_zopfli, 10, {5, 4, 1, 0}, 4}},
        // Fewer than four threads take zopfli as four do, not level 9: the file does not depend on
        // the machine.
        {"photo level 4 huge, 3 threads", 4, 10061585, 6, 8192, false, true, false, 3,
         {compress_zopfli, 10, {5, 3, 1, 0}, 3}},
        {"photo, no level, the fresh-statistics size", not_given, 14999105, 6, 8192, false, true, false, 8,
         {compress_zopfli, 10, {5, 8, 1, 1}, 8}},
        {"one thread at 1,048,576 px stays", 4, 1048576, 2, 9000, false, false, false, 1,
         {compress_level_0, 0, no_zopfli, 1}},
        {"one thread at 1,048,577 px is raised", 4, 1048577, 2, 9000, false, false, false, 1,
         {compress_level_0, 0, no_zopfli, raised}},
        {"two threads at 1,048,577 px stay", 4, 1048577, 2, 9000, false, false, false, 2,
         {compress_level_0, 0, no_zopfli, 2}},
    };
    // Every row runs as a quick trial. A single image thread is raised only above 1,048,576
    // pixels, and two threads are left as they are. Zopfli is given at least two threads even when
    // the image keeps one.
    for (const compressor_case& c : cases) check_choice(c, true);
}

// Traced from the rows: level 0 takes level 88 up to 2,250,000 pixels and 8 above. Level 1 steps
// 11, 10, 9 at the photo bounds, then 89 above 10,061,584 pixels (9 for a palette) and 88 above
// 16,777,216. Level 2 takes 13, then 12 up to 2,560,000 pixels, then zopfli recorded as 12 with 2
// iterations on the image's threads.
TEST(core_compressor_choice, final_encode_follows_the_final_table) {
    // When the second trial won, zopfli leaves the recorded level alone. Palette and grey images
    // run it at level 7 on one thread, and the image's threads drop to 1. RGB takes 10 iterations
    // up to 65,536 pixels and 4 above; RGBA, or no level, takes 14 and 8.
    const compressor_case cases[] = {
        // name, effort level, pixels, colour type, colours, few, photo, second, threads -> hook, level, zopfli, threads
        {"level 0 2,250,000 px", 0, 2250000, 6, 9000, false, false, false, 2, {compress_level_88, 88, no_zopfli, 2}},
        {"level 0 2,250,001 px", 0, 2250001, 6, 9000, false, false, false, 2, {compress_level_8, 8, no_zopfli, 2}},
        {"level 1 147,455 px", 1, 147455, 6, 9000, false, false, false, 2, {compress_level_11, 11, no_zopfli, 2}},
        {"level 1 3,686,400 px", 1, 3686400, 6, 9000, false, false, false, 2, {compress_level_10, 10, no_zopfli, 2}},
        {"level 1 10,061,584 px", 1, 10061584, 6, 9000, false, false, false, 2, {compress_level_9, 9, no_zopfli, 2}},
        {"level 1 10,061,585 px", 1, 10061585, 6, 9000, false, false, false, 2, {compress_level_89, 89, no_zopfli, 2}},
        {"level 1 10,061,585 px palette", 1, 10061585, 3, 200, false, false, false, 2,
         {compress_level_9, 9, no_zopfli, 2}},
        {"level 1 16,777,216 px", 1, 16777216, 6, 9000, false, false, false, 2, {compress_level_89, 89, no_zopfli, 2}},
        {"level 1 16,777,217 px", 1, 16777217, 6, 9000, false, false, false, 2, {compress_level_88, 88, no_zopfli, 2}},
        {"level 2 147,455 px", 2, 147455, 6, 9000, false, false, false, 2, {compress_level_13, 13, no_zopfli, 2}},
        {"level 2 2,560,000 px", 2, 2560000, 6, 9000, false, false, false, 2, {compress_level_12, 12, no_zopfli, 2}},
        // Three threads or fewer take zopfli as four do, not level 10: the file does not depend on
        // the machine.
        {"level 2 large, 3 threads", 2, 2560001, 6, 9000, false, false, false, 3, {compress_zopfli, 12, {5, 3, 2, 0}, 3}},
        {"level 2 large, 4 threads", 2, 2560001, 6, 9000, false, false, false, 4, {compress_zopfli, 12, {5, 4, 2, 0}, 4}},
        {"level 3 won palette", 3, 2000000, 3, 200, false, false, true, 8, {compress_zopfli, untouched, {7, 1, 2, 0}, 1}},
        {"level 4 won grey", 4, 2000000, 0, 200, false, false, true, 8, {compress_zopfli, untouched, {7, 1, 4, 0}, 1}},
        {"level 3 won RGB 65,536 px", 3, 65536, 2, 9000, false, false, true, 8,
         {compress_zopfli, untouched, {5, 8, 10, 0}, 8}},
        {"level 3 won RGB 65,537 px", 3, 65537, 2, 9000, false, false, true, 8,
         {compress_zopfli, untouched, {5, 8, 4, 0}, 8}},
        {"level 4 won RGBA 65,536 px", 4, 65536, 6, 9000, false, false, true, 8,
         {compress_zopfli, untouched, {5, 8, 14, 0}, 8}},
        {"no level, won RGBA 65,537 px", not_given, 65537, 6, 9000, false, false, true, 8,
         {compress_zopfli, untouched, {5, 8, 8, 0}, 8}},
        {"level 3 palette 639,999 px", 3, 639999, 3, 200, false, false, false, 8,
         {compress_zopfli, untouched, {7, 1, 2, 0}, 1}},
        {"level 3 palette 640,000 px", 3, 640000, 3, 200, false, false, false, 8,
         {compress_zopfli, untouched, {7, 8, 4, 0}, 8}},
        {"no level, grey 639,999 px", not_given, 639999, 0, 50, false, false, false, 8,
         {compress_zopfli, untouched, {7, 1, 4, 0}, 1}},
        {"level 4 grey 640,000 px", 4, 640000, 0, 50, false, false, false, 8, {compress_zopfli, untouched, {7, 8, 8, 0}, 8}},
        {"level 3 RGBA", 3, 640000, 6, 9000, false, false, false, 8, {compress_zopfli, untouched, {5, 8, 2, 0}, 8}},
        {"level 3 RGBA on one thread", 3, 640000, 6, 9000, false, false, false, 1,
         {compress_zopfli, untouched, {5, 2, 2, 0}, 1}},
        {"level 3 won RGB on one thread", 3, 65536, 2, 9000, false, false, true, 1,
         {compress_zopfli, untouched, {5, 2, 10, 0}, 1}},
        {"level 4 grey-alpha counts as other", 4, 1000, 4, 300, false, false, false, 8,
         {compress_zopfli, untouched, {5, 8, 4, 0}, 8}},
        {"level 3 RGBA at the fresh-statistics size", 3, 14999105, 6, 9000, false, false, false, 8,
         {compress_zopfli, untouched, {5, 8, 2, 1}, 8}},
        {"level 3 raised threads reach zopfli", 3, 2000000, 6, 9000, false, false, false, 1,
         {compress_zopfli, untouched, {5, raised, 2, 0}, raised}},
    };
    // Every row runs as a final encode. Without a win, palette and grey below 640,000 pixels use
    // level 7 on one thread, and from 640,000 use all threads with 4 or 8 iterations. Other types,
    // grey-alpha included, use level 5 with at least two zopfli threads.
    for (const compressor_case& c : cases) check_choice(c, false);
}

// Lossy modes pick a fixed level from the effort level and the photo flag alone. Effort 1 on a
// photo installs the literal-only hook but records 6, as set_compressor_level does for its
// unmapped codes.
TEST(core_compressor_choice, lossy_modes_follow_the_lossy_table) {
    struct lossy_case {
        std::uint8_t level;
        bool photo;
        lodepng::compress_callback* hook;
        std::uint8_t compressor_level;
    };
    const lossy_case cases[] = {
        {0, false, compress_level_8, 8},          {0, true, compress_level_77, 77},
        {1, false, compress_level_88, 88},        {1, true, compress_level_77, 6},
        {2, false, compress_level_9, 9},          {2, true, compress_level_8, 8},
        {3, false, compress_level_10, 10},        {3, true, compress_level_9, 9},
        {4, false, compress_level_12, 12},        {4, true, compress_level_12, 12},
        {not_given, false, compress_level_10, 10}, {not_given, true, compress_level_9, 9},
    };
    for (const lossy_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << int{c.level} << (c.photo ? ", photo" : ""));
        image_context ctx = fresh_context();
        ctx.png_level = c.level;
        ctx.photo_like = c.photo;
        ctx.pixel_count = 20000000;  // never raises threads, never zopfli
        ctx.image_threads = 1;
        lodepng::State state;
        choose_compressor_lossy(state, &ctx);
        EXPECT_EQ(state.encoder.compress.compress_callback, c.hook);
        EXPECT_EQ(ctx.compressor_level, c.compressor_level);
        // The choice must not touch the thread count.
        EXPECT_EQ(ctx.image_threads, 1);
    }
}

// ---- Through the codec -----------------------------------------------------------------

// Every hook a choice installs, with its parameters reached through the state, writes a PNG
// that libpng reads back to the same pixels.
TEST(core_compressor_choice, chosen_hooks_write_files_libpng_reads_back) {
    // Every case encodes the same 64 by 48 RGBA gradient.
    const encode_support::sample_mode rgba8 {"rgba8", 6, 8, false};
    const encode_support::sample_image img = encode_support::make_sample(rgba8, encode_support::content::gradient,
                                                                         64, 48, 3);
    struct encode_case {
        const char* name;
        bool lossy;
        bool trial;
        std::uint8_t level;
        bool few;
        bool photo;
    };
    const encode_case cases[] = {
        {"trial, base level", false, true, 4, false, false},
        {"trial, few colours, zopfli", false, true, 3, true, false},
        {"trial, photo", false, true, 3, false, true},
        {"final level 0", false, false, 0, false, false},
        {"final level 1", false, false, 1, false, false},
        {"final level 2", false, false, 2, false, false},
        {"final, zopfli", false, false, not_given, false, false},
        {"lossy level 1 photo", true, false, 1, false, true},
    };
    for (const encode_case& c : cases) {
        SCOPED_TRACE(c.name);
        image_context ctx = fresh_context();
        ctx.png_level = c.level;
        // 3,072 pixels, far below every pixel bound in the tables.
        ctx.pixel_count = img.w * img.h;
        ctx.target_colour_type = 6;
        ctx.colour_count = 3000;
        ctx.few_colours = c.few;
        ctx.photo_like = c.photo;
        ctx.grey = false;
        ctx.image_threads = 2;
        lodepng::State state;
        encode_support::prepare_state(state, img);
        if (c.lossy) {
            choose_compressor_lossy(state, &ctx);
        } else {
            choose_compressor(c.trial, state, &ctx);
        }
        // The filter strategy is chosen from the same context, so the encode runs with both
        // settings in place.
        choose_filter_strategy(state, &ctx);
        std::vector<unsigned char> file;
        ASSERT_EQ(lodepng::encode_png(file, img.pixels, img.w, img.h, state, {}), 0u);
        const auto decoded = libpng_oracle::read_png(file, libpng_oracle::read_as::stored);
        ASSERT_TRUE(decoded.has_value());
        // The stored rows libpng reads must show the sample's visible pixels, whichever hook wrote
        // the stream.
        EXPECT_TRUE(encode_support::same_visible_pixels(decoded->rows, img));
    }
}

// ---- Filter strategies ------------------------------------------------------------------

TEST(core_filter_strategy_choice, codes_stand_for_their_strategies) {
    struct code_case {
        std::uint8_t code;
        unsigned strategy;
    };
    // Traced from the rows: codes 3, 6, 7, 8 and 11 keep their number, 15 gives 20, 16 gives 19,
    // 17 gives 15, 18 gives 21 and 20 gives 5. Any other code gives strategy 0, yet the code
    // itself is still recorded.
    const code_case cases[] = {
        {3, 3},  {6, 6},   {7, 7},   {8, 8},   {11, 11}, {15, 20}, {16, 19}, {17, 15},
        {18, 21}, {20, 5}, {0, 0},   {1, 0},   {5, 0},   {19, 0},  {21, 0},  {255, 0},
    };
    for (const code_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << int{c.code});
        image_context ctx = fresh_context();
        lodepng::State state;
        set_filter_strategy(c.code, state, &ctx);
        EXPECT_EQ(state.encoder.filter_strategy, c.strategy);
        EXPECT_EQ(ctx.chosen_filter_strategy, c.code);
    }
}

TEST(core_filter_strategy_choice, automatic_strategy_follows_type_level_size_and_colours) {
    struct strategy_case {
        const char* name;
        std::uint8_t type;
        std::uint8_t level;
        std::uint32_t pixels;
        std::uint32_t colours;
        bool grey;
        bool forced;
        std::uint8_t code;
        unsigned strategy;
    };
    // Traced from the rows: palette takes code 8, and grey or grey-alpha takes 18 at any level and
    // size. RGBA at level 0 takes 16 at 1,000,000 pixels with 5,000 colours, 8 with 1,000 colours
    // and 15 at 467,855 pixels. RGB at level 1 takes 17 above 1,280 colours and 8 otherwise. Level
    // 2 or no level takes 20, as does level 3 below 67,108,864 pixels, with 8 from there.
    const strategy_case cases[] = {
        {"palette", 3, 4, 1000, 2000, false, false, 8, 8},
        {"grey", 0, 4, 1000, 50, true, false, 18, 21},
        {"grey-alpha", 4, 0, 1000, 100, true, false, 18, 21},
        {"RGBA level 0 1,000,000 px 5,000 colours", 6, 0, 1000000, 5000, false, false, 16, 19},
        {"RGBA level 0 1,000,000 px 1,000 colours", 6, 0, 1000000, 1000, false, false, 8, 8},
        {"RGBA level 0 467,855 px", 6, 0, 467855, 5000, false, false, 15, 20},
        {"RGB level 1 1,281 colours", 2, 1, 1000, 1281, false, false, 17, 15},
        {"RGB level 1 1,280 colours", 2, 1, 1000, 1280, false, false, 8, 8},
        {"RGBA level 2", 6, 2, 1000, 5000, false, false, 20, 5},
        {"RGB no level", 2, not_given, 1000, 5000, false, false, 20, 5},
        {"RGBA level 3 67,108,863 px", 6, 3, 67108863, 5000, false, false, 20, 5},
        {"RGBA level 3 67,108,864 px", 6, 3, 67108864, 5000, false, false, 8, 8},
        {"grey, huge and few colours", 0, 3, 67108864, 10, true, false, 18, 21},
        {"forced", 6, 2, 1000, 5000, false, true, 11, 11},
        {"forced palette", 3, 0, 1000, 20, false, true, 11, 11},
    };
    for (const strategy_case& c : cases) {
        SCOPED_TRACE(c.name);
        image_context ctx = fresh_context();
        ctx.target_colour_type = c.type;
        ctx.png_level = c.level;
        ctx.pixel_count = c.pixels;
        ctx.colour_count = c.colours;
        ctx.grey = c.grey;
        // A forced strategy gives code 11 whatever the type, level or colours.
        ctx.force_filter_strategy = c.forced;
        lodepng::State state;
        choose_filter_strategy(state, &ctx);
        EXPECT_EQ(int{ctx.chosen_filter_strategy}, int{c.code});
        EXPECT_EQ(state.encoder.filter_strategy, c.strategy);
    }
}

}  // namespace
