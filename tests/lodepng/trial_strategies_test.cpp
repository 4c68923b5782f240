// The trial strategies: what the zdeflate trials price is what a stream of their parameters
// writes (zlib inflates it back); the choice every trial makes is the one that fresh, written
// streams (or bdeflate on the pairs of lines) find smallest under each strategy's tie rule; the
// image fingerprint selects the per-line trial with its tuning; a failed allocation is 83.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "bdeflate/bdeflate.h"
#include "lodepng/filter_scanline.h"
#include "lodepng/filter_stage.h"
#include "lodepng/image_fingerprint.h"
#include "lodepng/lodepng.h"
#include "lodepng/zlib_trials.h"
#include "tests/lodepng/encode_support.h"
#include "tests/lodepng/memory_ceiling.h"
#include "tests/zdeflate/stream_driver.h"
#include "zdeflate/zdeflate.h"

namespace {

using bytes = std::vector<unsigned char>;
using encode_support::content;
using zdeflate_test::random_bytes;

// The stream both trials open, with their search parameters after tuning.
struct trial_params {
    unsigned good, lazy, nice, chain;
};
constexpr trial_params cumulative_params = {4, 32, 32, 25};

// Image-like bytes: small steps with some noise, so that every filter type matters.
bytes smooth_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    bytes b(size);
    unsigned v = rng() % 256;
    for (auto& x : b) {
        v += rng() % 5;
        x = static_cast<unsigned char>(v + (rng() % 7 == 0 ? rng() % 64 : 0));
    }
    return b;
}

// The raw stream that a freshly opened stream with these parameters writes for `data` when
// fed `prefix` first without flushing, then `data` with a finish.
bytes fresh_stream(const bytes& prefix, const bytes& data, const trial_params& p, std::size_t window_bytes) {
    z_stream strm{};
    zdeflate_test::open_stream(strm, {1, Z_RLE, 9, -lodepng::trial_window_bits(window_bytes)});
    EXPECT_EQ(zdeflate_tune(&strm, static_cast<int>(p.good), static_cast<int>(p.lazy), static_cast<int>(p.nice),
                            static_cast<int>(p.chain)),
              Z_OK);
    bytes out(zdeflate_bound(&strm, prefix.size() + data.size()) + 1);
    strm.next_out = out.data();
    strm.avail_out = static_cast<uInt>(out.size());
    if (!prefix.empty()) {
        strm.next_in = const_cast<Bytef*>(prefix.data());
        strm.avail_in = static_cast<uInt>(prefix.size());
        EXPECT_EQ(zdeflate_write(&strm, Z_NO_FLUSH), Z_OK);
    }
    strm.next_in = const_cast<Bytef*>(data.data());
    strm.avail_in = static_cast<uInt>(data.size());
    EXPECT_EQ(zdeflate_write(&strm, Z_FINISH), Z_STREAM_END);
    out.resize(strm.total_out);
    (void)zdeflate_end(&strm);
    return out;
}

TEST(png_trial_stream, sizes_its_window_to_the_bytes_it_will_see) {
    const struct {
        std::size_t bytes;
        int bits;
    } cases[] = {{1, 9}, {255, 9}, {511, 9}, {512, 10}, {1000, 10}, {16384, 15}, {100000, 15}, {SIZE_MAX, 15}};
    for (const auto& c : cases) EXPECT_EQ(lodepng::trial_window_bits(c.bytes), c.bits) << c.bytes << " bytes";
}

// The per-line trial reuses one stream: after each reset it must price a candidate exactly as a
// freshly opened stream tuned the same way writes it, into a real buffer of the bounded size. (The
// trial streams are opened with this platform's record size: zdeflate refuses another's, and every
// trial would end the encode with 83.)
TEST(png_line_trial, prices_every_candidate_as_a_fresh_tuned_stream_writes_it) {
    const trial_params triples[] = {{1, 1, 1, 1}, {16, 64, 64, 64}, {12, 80, 80, 768}};
    for (std::size_t linebytes : {1u, 97u, 3000u}) {
        for (const trial_params& p : triples) {
            SCOPED_TRACE(testing::Message() << linebytes << " bytes, chain " << p.chain);
            lodepng::line_trial_tuning tuning{true, p.good, p.lazy, p.chain};
            lodepng::line_trial_pricer pricer;
            ASSERT_EQ(pricer.open(linebytes, tuning), 0u);
            for (unsigned i = 0; i < 4; ++i) {
                bytes line = i % 2 == 0 ? smooth_bytes(linebytes, i) : random_bytes(linebytes, i);
                std::uint64_t size = 0;
                ASSERT_TRUE(pricer.price(line.data(), size));
                bytes expected = fresh_stream({}, line, p, linebytes);
                ASSERT_EQ(size, expected.size());
                bytes priced(pricer.output(), pricer.output() + size);
                EXPECT_EQ(priced, expected);
                EXPECT_EQ(zdeflate_test::inflate_stream(priced, -lodepng::trial_window_bits(linebytes)), line);
            }
        }
    }
}

// Measure equals write: the cumulative trial measures a copy of its running stream, and the
// size must be that of the written stream of every committed line and the candidate, also
// once the lines fill more than one block.
TEST(png_cumulative_trial, measures_what_the_written_stream_of_the_chosen_lines_gives) {
    constexpr std::size_t linebytes = 1500;
    constexpr std::size_t lines = 30;  // 45,000 bytes: past one block of 32,767 symbols
    const std::size_t slot = linebytes + 1;
    lodepng::cumulative_trial_pricer pricer;
    ASSERT_EQ(pricer.open(linebytes, lines), 0u);
    bytes committed;
    for (std::size_t y = 0; y < lines; ++y) {
        SCOPED_TRACE(testing::Message() << "line " << y);
        bytes candidate = y % 3 == 0 ? random_bytes(slot, unsigned(y)) : smooth_bytes(slot, unsigned(y));
        std::uint64_t size = 0;
        ASSERT_TRUE(pricer.price(candidate.data(), size));
        bytes written = fresh_stream(committed, candidate, cumulative_params, slot * lines);
        ASSERT_EQ(size, written.size());
        bytes whole = committed;
        whole.insert(whole.end(), candidate.begin(), candidate.end());
        EXPECT_EQ(zdeflate_test::inflate_stream(written, -15), whole);
        // Another line is committed than the one priced: the copy must not have touched the
        // running stream.
        bytes chosen = smooth_bytes(slot, unsigned(100 + y));
        ASSERT_TRUE(pricer.commit(chosen.data()));
        committed.insert(committed.end(), chosen.begin(), chosen.end());
    }
}

struct stage_result {
    unsigned error;
    bytes data;
};

stage_result run_stage(const bytes& pixels, unsigned w, unsigned h, unsigned colortype, unsigned strategy,
                       const lodepng::line_trial_tuning& tuning) {
    lodepng::png_info info;
    info.color.colortype = colortype;
    info.color.bitdepth = 8;
    lodepng::encoder_settings settings;
    settings.filter_strategy = strategy;
    lodepng::malloc_buffer out;
    unsigned error = lodepng::pre_process_scanlines(out, pixels.data(), w, h, info, settings, false, tuning);
    stage_result r{error, {}};
    if (error == 0) r.data.assign(out.data(), out.data() + out.size());
    return r;
}

// The filter types that fresh written streams choose for `pixels` (RGB, no cleaning): the
// per-line trial prices each candidate alone and keeps the lowest of the smallest; the
// cumulative one prices it with its type byte behind the lines chosen before and keeps the
// highest of the smallest.
bytes types_by_fresh_streams(const bytes& pixels, std::size_t linebytes, unsigned h, bool cumulative,
                             const trial_params& p) {
    bytes types, chosen_lines;
    for (unsigned y = 0; y < h; ++y) {
        const unsigned char* line = pixels.data() + y * linebytes;
        const unsigned char* prev = y == 0 ? nullptr : line - linebytes;
        std::size_t best_size = SIZE_MAX;
        unsigned best = 0;
        bytes best_slot;
        for (unsigned i = 0; i < lodepng::filter_type_count; ++i) {
            unsigned t = cumulative ? lodepng::filter_type_count - 1 - i : i;
            bytes slot(linebytes + 1);
            slot[0] = static_cast<unsigned char>(t);
            lodepng::filter_scanline(slot.data() + 1, line, prev, linebytes, 3, t);
            std::size_t size = cumulative ? fresh_stream(chosen_lines, slot, p, (linebytes + 1) * h).size()
                                          : fresh_stream({}, bytes(slot.begin() + 1, slot.end()), p, linebytes).size();
            if (size < best_size) {
                best_size = size;
                best = t;
                best_slot = slot;
            }
        }
        types.push_back(static_cast<unsigned char>(best));
        chosen_lines.insert(chosen_lines.end(), best_slot.begin(), best_slot.end());
    }
    return types;
}

bytes type_bytes(const bytes& filtered, std::size_t linebytes) {
    bytes types;
    for (std::size_t at = 0; at < filtered.size(); at += linebytes + 1) types.push_back(filtered[at]);
    return types;
}

TEST(png_zlib_trials, choose_what_fresh_written_streams_find_smallest) {
    encode_support::sample_image image =
        encode_support::make_sample({"rgb8", 2, 8, false}, content::gradient, 40, 14, 3);
    const std::size_t linebytes = 3 * image.w;
    for (unsigned i = 0; i < image.pixels.size(); i += 7) image.pixels[i] ^= static_cast<unsigned char>(i * 13);
    const trial_params line_params = {16, 64, 64, 64};
    const struct {
        const char* name;
        unsigned strategy;
        lodepng::line_trial_tuning tuning;
        bool cumulative;
        trial_params params;
    } cases[] = {
        {"cumulative", 11, {}, true, cumulative_params},
        {"per line", 8, {true, line_params.good, line_params.lazy, line_params.chain}, false, line_params},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stage_result r = run_stage(image.pixels, image.w, image.h, 2, c.strategy, c.tuning);
        ASSERT_EQ(r.error, 0u);
        bytes expected = types_by_fresh_streams(image.pixels, linebytes, image.h, c.cumulative, c.params);
        EXPECT_EQ(type_bytes(r.data, linebytes), expected);
        // Not one type throughout: the image gives the choice something to do.
        EXPECT_NE(std::count(expected.begin(), expected.end(), expected[0]), static_cast<long>(expected.size()));
    }
}

// Noise compresses to stored blocks whose size does not depend on the bytes: every candidate
// of every line prices the same, and the tie rules alone decide.
TEST(png_zlib_trials, break_ties_to_the_lower_type_per_line_and_the_higher_cumulatively) {
    constexpr unsigned w = 400, h = 6;
    bytes pixels = random_bytes(3 * w * h, 8);
    stage_result cumulative = run_stage(pixels, w, h, 2, 11, {});
    stage_result per_line = run_stage(pixels, w, h, 2, 8, {true, 4, 16, 64});
    ASSERT_EQ(cumulative.error, 0u);
    ASSERT_EQ(per_line.error, 0u);
    EXPECT_EQ(type_bytes(cumulative.data, 3 * w), bytes(h, 4));
    EXPECT_EQ(type_bytes(per_line.data, 3 * w), bytes(h, 0));
}

// With the trial flag every chosen strategy, unknown codes included, becomes the per-line
// trial; the fixed and predefined ones stay what they are.
TEST(png_zlib_trials, per_line_trial_replaces_every_chosen_strategy_under_the_trial_flag) {
    encode_support::sample_image image =
        encode_support::make_sample({"rgb8", 2, 8, false}, content::gradient, 24, 10, 4);
    const lodepng::line_trial_tuning tuning{true, 8, 64, 64};
    stage_result reference = run_stage(image.pixels, image.w, image.h, 2, 8, tuning);
    ASSERT_EQ(reference.error, 0u);
    for (unsigned strategy : {5u, 7u, 9u, 11u, 19u, 20u, 21u, 99u}) {
        stage_result r = run_stage(image.pixels, image.w, image.h, 2, strategy, tuning);
        ASSERT_EQ(r.error, 0u) << "strategy " << strategy;
        EXPECT_EQ(r.data, reference.data) << "strategy " << strategy;
    }
    EXPECT_EQ(run_stage(image.pixels, image.w, image.h, 2, 9, {}).error, 88u);
    stage_result fixed = run_stage(image.pixels, image.w, image.h, 2, 2, tuning);
    EXPECT_EQ(type_bytes(fixed.data, 3 * image.w), bytes(image.h, 2));
}

// The filter types that bdeflate at `level` chooses for `pixels` (RGB, no cleaning): each
// candidate with its type byte behind the line written before it, the lowest of the smallest,
// type 0 when none compressed.
bytes types_by_pairs(const bytes& pixels, std::size_t linebytes, unsigned h, int level) {
    bdeflate_compressor* c = bdeflate_alloc_compressor(level);
    EXPECT_NE(c, nullptr);
    bytes types, written;
    for (unsigned y = 0; y < h; ++y) {
        const unsigned char* line = pixels.data() + y * linebytes;
        const unsigned char* prev = y == 0 ? nullptr : line - linebytes;
        std::size_t best_size = SIZE_MAX;
        unsigned best = 0;
        for (unsigned t = 0; t < lodepng::filter_type_count; ++t) {
            bytes pair = y == 0 ? bytes{} : bytes(written.end() - static_cast<long>(linebytes + 1), written.end());
            pair.push_back(static_cast<unsigned char>(t));
            pair.resize(pair.size() + linebytes);
            lodepng::filter_scanline(pair.data() + pair.size() - linebytes, line, prev, linebytes, 3, t);
            bytes out(bdeflate_compress_bound(c, pair.size()));
            std::size_t size = bdeflate_compress(c, pair.data(), pair.size(), out.data(), out.size());
            if (size != 0 && size < best_size) {
                best_size = size;
                best = t;
            }
        }
        types.push_back(static_cast<unsigned char>(best));
        written.push_back(static_cast<unsigned char>(best));
        written.resize(written.size() + linebytes);
        lodepng::filter_scanline(written.data() + written.size() - linebytes, line, prev, linebytes, 3, best);
    }
    bdeflate_free_compressor(c);
    return types;
}

TEST(png_pair_trials, choose_what_bdeflate_finds_smallest_behind_the_line_written_before) {
    encode_support::sample_image image =
        encode_support::make_sample({"rgb8", 2, 8, false}, content::gradient, 40, 14, 3);
    for (unsigned i = 0; i < image.pixels.size(); i += 7) image.pixels[i] ^= static_cast<unsigned char>(i * 13);
    const std::size_t linebytes = 3 * image.w;
    const struct {
        unsigned strategy;
        int level;
    } cases[] = {{5, 4}, {19, 77}, {20, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "strategy " << c.strategy);
        stage_result r = run_stage(image.pixels, image.w, image.h, 2, c.strategy, {});
        ASSERT_EQ(r.error, 0u);
        EXPECT_EQ(type_bytes(r.data, linebytes), types_by_pairs(image.pixels, linebytes, image.h, c.level));
    }
}

// A single line of noise: every candidate is stored at the same size, and the lower type wins.
TEST(png_pair_trials, break_ties_to_the_lower_type) {
    constexpr unsigned w = 400;
    bytes pixels = random_bytes(3 * w, 9);
    for (unsigned strategy : {5u, 19u, 20u}) {
        stage_result r = run_stage(pixels, w, 1, 2, strategy, {});
        ASSERT_EQ(r.error, 0u);
        EXPECT_EQ(r.data[0], 0u) << "strategy " << strategy;
    }
}

TEST(png_image_fingerprint, sums_the_visible_groups_of_the_top_30_percent) {
    // 2 x 10 RGBA: rows 0..2 are read (floor(10 * 30 / 100) = 3), six groups.
    bytes pixels(2 * 10 * 4, 1);
    pixels[3] = 0;                        // group 0 is transparent: left out
    pixels[6 * 4] = 200;                  // group 6 is in row 3: never read
    EXPECT_EQ(lodepng::image_fingerprint(pixels.data(), pixels.size(), 2, 10), 5u * 4);
    // Fewer than 4 rows read none; a short buffer limits the count to its whole groups.
    EXPECT_EQ(lodepng::image_fingerprint(pixels.data(), pixels.size(), 2, 3), 0u);
    EXPECT_EQ(lodepng::image_fingerprint(pixels.data(), 11, 2, 10), 1u * 4);
}

TEST(png_image_fingerprint, selects_the_tuning_of_listed_sums_only) {
    const struct {
        std::uint32_t sum;
        lodepng::line_trial_tuning expected;
    } cases[] = {
        {30640611, {true, 16, 64, 64}},  {30640612, {}},   {0, {}},
        {3686450, {true, 1, 1, 1}},      {21503500, {true, 12, 80, 768}},
        {223595387, {true, 1, 1, 1}},    {9757164, {true, 4, 16, 64}},
    };
    for (const auto& c : cases) {
        lodepng::line_trial_tuning t = lodepng::fingerprint_tuning(c.sum);
        EXPECT_EQ(t.trial, c.expected.trial) << c.sum;
        EXPECT_EQ(t.tune_good, c.expected.tune_good) << c.sum;
        EXPECT_EQ(t.tune_lazy, c.expected.tune_lazy) << c.sum;
        EXPECT_EQ(t.tune_chain, c.expected.tune_chain) << c.sum;
    }
}

// An RGBA image whose top row sums to `sum` (4 rows: the fingerprint reads the first).
encode_support::sample_image fingerprinted_image(std::uint32_t sum) {
    constexpr unsigned full = 4 * 255;
    const unsigned w = sum / full + 1;
    encode_support::sample_image image =
        encode_support::make_sample({"rgba8", 6, 8, false}, content::gradient, w, 4, 6);
    for (unsigned x = 0; x < w; ++x) std::fill_n(image.pixels.begin() + 4 * x, 4, 255);
    // The last pixel carries the remainder: 255 + 255 + b + 255.
    EXPECT_GE(sum % full, 3 * 255u);
    image.pixels[4 * (w - 1) + 2] = static_cast<unsigned char>(sum % full - 3 * 255);
    return image;
}

bytes encoded_types(const encode_support::sample_image& image) {
    lodepng::State state;
    encode_support::prepare_state(state, image);
    bytes file;
    EXPECT_EQ(lodepng::encode_png(file, image.pixels, image.w, image.h, state, {}), 0u);
    bytes types;
    EXPECT_EQ(lodepng::get_filter_types(types, file, image.h), 0u);
    return types;
}

TEST(png_image_fingerprint, makes_the_encoder_filter_a_listed_image_by_the_per_line_trial) {
    encode_support::sample_image listed = fingerprinted_image(30640611);
    ASSERT_EQ(lodepng::image_fingerprint(listed.pixels.data(), listed.pixels.size(), listed.w, listed.h), 30640611u);
    encode_support::sample_image unlisted = listed;
    unlisted.pixels[0] = 254;
    const std::size_t linebytes = 4 * listed.w;
    stage_result trial = run_stage(listed.pixels, listed.w, listed.h, 6, 8, lodepng::fingerprint_tuning(30640611));
    stage_result plain = run_stage(unlisted.pixels, unlisted.w, unlisted.h, 6, 8, {});
    ASSERT_EQ(trial.error, 0u);
    ASSERT_EQ(plain.error, 0u);
    ASSERT_NE(type_bytes(trial.data, linebytes), type_bytes(plain.data, linebytes));
    EXPECT_EQ(encoded_types(listed), type_bytes(trial.data, linebytes));
    EXPECT_EQ(encoded_types(unlisted), type_bytes(plain.data, linebytes));
    // A palette image is never fingerprinted, whatever its bytes sum to.
    EXPECT_FALSE(lodepng::image_tuning(listed.pixels.data(), listed.pixels.size(), listed.w, listed.h,
                                       lodepng::color_palette)
                     .trial);
}

// Both trials keep five candidate lines and the streams' buffers: an allocation that fails
// must come back as error 83, not end the process.
TEST(png_zlib_trials, report_exhausted_memory_as_error_83) {
    for (bool cumulative : {true, false}) {
        std::optional<int> result = memory_ceiling::run_limited([cumulative] {
            // One RGB row of 64 MiB: with the image, the output and a stream's buffer, the five
            // candidates pass the ceiling.
            constexpr unsigned w = (64u << 20) / 3;
            bytes pixels(3 * std::size_t{w}, 1);
            lodepng::line_trial_tuning tuning{!cumulative, 4, 16, 64};
            return static_cast<int>(run_stage(pixels, w, 1, 2, 11, tuning).error);
        });
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, 83) << (cumulative ? "cumulative" : "per line");
    }
}

}  // namespace
