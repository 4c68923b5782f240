// The calling convention: parameter checks, result codes and messages, the zlib header, the
// flush markers, reset and tune.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "corpus.h"
#include "stream_driver.h"
#include "zdeflate/zdeflate.h"

namespace zdeflate_test {
namespace {

// The record size of this build; init compares its `size` argument with it.
constexpr int record_size = sizeof(z_stream);

struct init_case {
    const char* name;
    int level, method, window_bits, mem_level, strategy;
    const char* version;
    int size;
    int expected;
};

TEST(zdeflate_init2, accepts_only_valid_parameters) {
    // The table expects levels -1 to 9, method 8, window bits 8 to 15 or -8 to -15, memory levels
    // 1 to 9, strategies 0 to 4 and version text beginning with "1".
    const init_case cases[] = {
        {"defaults", 6, 8, 15, 8, 0, zdeflate_version, record_size, Z_OK},
        {"any version text starting with 1", 9, 8, 15, 8, 0, "1.2.13", record_size, Z_OK},
        {"level -1", -1, 8, 15, 8, 0, zdeflate_version, record_size, Z_OK},
        {"raw 8-bit window", 1, 8, -8, 9, 3, zdeflate_version, record_size, Z_OK},
        {"memory level 1", 0, 8, 9, 1, 4, zdeflate_version, record_size, Z_OK},
        {"version 2", 6, 8, 15, 8, 0, "2.0.0", record_size, Z_VERSION_ERROR},
        {"no version", 6, 8, 15, 8, 0, nullptr, record_size, Z_VERSION_ERROR},
        {"the 88-byte record of another platform", 6, 8, 15, 8, 0, zdeflate_version, 88, Z_VERSION_ERROR},
        {"level 10", 10, 8, 15, 8, 0, zdeflate_version, record_size, Z_STREAM_ERROR},
        {"level -2", -2, 8, 15, 8, 0, zdeflate_version, record_size, Z_STREAM_ERROR},
        {"strategy 5", 6, 8, 15, 8, 5, zdeflate_version, record_size, Z_STREAM_ERROR},
        {"strategy -1", 6, 8, 15, 8, -1, zdeflate_version, record_size, Z_STREAM_ERROR},
        {"method 9", 6, 9, 15, 8, 0, zdeflate_version, record_size, Z_STREAM_ERROR},
        {"window bits 16", 6, 8, 16, 8, 0, zdeflate_version, record_size, Z_STREAM_ERROR},
        {"window bits 7", 6, 8, 7, 8, 0, zdeflate_version, record_size, Z_STREAM_ERROR},
        {"window bits -16", 6, 8, -16, 8, 0, zdeflate_version, record_size, Z_STREAM_ERROR},
        {"window bits 0", 6, 8, 0, 8, 0, zdeflate_version, record_size, Z_STREAM_ERROR},
        {"gzip window bits", 6, 8, 31, 8, 0, zdeflate_version, record_size, Z_STREAM_ERROR},
        {"memory level 0", 6, 8, 15, 0, 0, zdeflate_version, record_size, Z_STREAM_ERROR},
        {"memory level 10", 6, 8, 15, 10, 0, zdeflate_version, record_size, Z_STREAM_ERROR},
    };
    for (const init_case& c : cases) {
        SCOPED_TRACE(c.name);
        z_stream strm{};
        EXPECT_EQ(zdeflate_init2(&strm, c.level, c.method, c.window_bits, c.mem_level, c.strategy, c.version, c.size),
                  c.expected);
        // A state is allocated exactly when init succeeds.
        EXPECT_EQ(strm.state != nullptr, c.expected == Z_OK);
        // A raw stream has no header to write: it is running from the start.
        if (c.expected == Z_OK) {
            EXPECT_EQ(zdeflate_end(&strm), c.window_bits < 0 ? Z_DATA_ERROR : Z_OK);
        }
    }
    // A null record is a stream error, not a version error.
    EXPECT_EQ(zdeflate_init2(nullptr, 6, 8, 15, 8, 0, zdeflate_version, record_size), Z_STREAM_ERROR);
}

TEST(zdeflate_init2, refuses_a_foreign_record_before_touching_it) {
    z_stream strm;
    // Filling the record with a pattern makes any byte that init writes show up in the memcmp
    // below.
    std::memset(&strm, 0xA5, sizeof strm);
    const z_stream before = strm;
    EXPECT_EQ(zdeflate_init2(&strm, 6, 8, 15, 8, 0, "0.9", record_size), Z_VERSION_ERROR);
    EXPECT_EQ(zdeflate_init2(&strm, 6, 8, 15, 8, 0, zdeflate_version, 88), Z_VERSION_ERROR);
    // Both refusals leave every byte as it was, so the version and size checks come before any
    // write.
    EXPECT_EQ(std::memcmp(&strm, &before, sizeof strm), 0);
}

// The first bytes of a finished zlib stream of "abc".
bytes header_of(int level, int strategy, int window_bits) {
    const bytes input = {'a', 'b', 'c'};
    const stream_result r = compress({level, strategy, 8, window_bits}, input, call_pattern::one_call);
    EXPECT_TRUE(r.ok) << r.failure;
    // The zlib header's two bytes, CMF and FLG.
    return bytes(r.out.begin(), r.out.begin() + 2);
}

TEST(zdeflate_zlib_header, declares_window_and_level_class) {
    struct header_case {
        int level, strategy, window_bits;
        std::uint8_t cmf, flg;
    } const cases[] = {
        {0, 0, 15, 0x78, 0x01}, {1, 0, 15, 0x78, 0x01}, {2, 0, 15, 0x78, 0x5E}, {5, 0, 15, 0x78, 0x5E},
        {6, 0, 15, 0x78, 0x9C}, {-1, 0, 15, 0x78, 0x9C}, {7, 0, 15, 0x78, 0xDA}, {9, 0, 15, 0x78, 0xDA},
        {9, 1, 15, 0x78, 0xDA}, {9, 2, 15, 0x78, 0x01}, {9, 3, 15, 0x78, 0x01}, {9, 4, 15, 0x78, 0x01},
        {6, 0, 9, 0x18, 0x95},  {6, 0, 8, 0x18, 0x95},  {9, 0, 12, 0x48, 0xC7},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " strategy " + std::to_string(c.strategy) +
                     " window_bits " + std::to_string(c.window_bits));
        EXPECT_EQ(header_of(c.level, c.strategy, c.window_bits), (bytes{c.cmf, c.flg}));
    }
}

TEST(zdeflate_zlib_stream, ends_with_the_adler32_of_the_input) {
    const bytes input = mixed_corpus(5000, 3);
    const stream_result r = compress({}, input, call_pattern::one_call);
    ASSERT_TRUE(r.ok) << r.failure;
    // The trailer is the Adler-32 of the input, most significant byte first.
    const uLong adler = adler32(adler32(0, nullptr, 0), input.data(), static_cast<uInt>(input.size()));
    const bytes trailer(r.out.end() - 4, r.out.end());
    EXPECT_EQ(trailer, (bytes{static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                              static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)}));
}

TEST(zdeflate_raw_stream, has_no_wrapper) {
    const bytes input = mixed_corpus(5000, 3);
    const stream_result zlib = compress({6, 0, 8, 15}, input, call_pattern::one_call);
    const stream_result raw = compress({6, 0, 8, -15}, input, call_pattern::one_call);
    ASSERT_TRUE(zlib.ok && raw.ok);
    // The zlib output without its 2-byte header and 4-byte trailer equals the raw stream, so the
    // wrapper does not change the deflate data.
    EXPECT_EQ(bytes(zlib.out.begin() + 2, zlib.out.end() - 4), raw.out);
}

TEST(zdeflate_level_minus_one, is_level_six) {
    const bytes input = mixed_corpus(20000, 5);
    EXPECT_EQ(compress({-1}, input, call_pattern::one_call).out, compress({6}, input, call_pattern::one_call).out);
}

// A stream with one call's worth of state and output room, for the call-sequence tests.
class zdeflate_open_raw_stream : public ::testing::Test {
protected:
    void SetUp() override { open_stream(strm, {6, 0, 8, -15}); }
    void TearDown() override {
        // A test may already have ended the stream, which leaves state null.
        if (strm.state != nullptr) (void)zdeflate_end(&strm);
    }
    void give(const bytes& input) {
        strm.next_in = const_cast<Bytef*>(input.data());
        strm.avail_in = static_cast<uInt>(input.size());
    }
    void room(uInt n) {
        out.resize(n);
        strm.next_out = out.data();
        strm.avail_out = n;
    }
    z_stream strm{};
    bytes out;
};

TEST_F(zdeflate_open_raw_stream, reports_call_errors_with_zlib_messages) {
    const bytes input = {1, 2, 3};
    room(100);
    EXPECT_EQ(zdeflate_write(&strm, 6), Z_STREAM_ERROR);
    EXPECT_EQ(zdeflate_write(&strm, -1), Z_STREAM_ERROR);
    // An out-of-range flush is refused without a message; the errors below set one.
    EXPECT_EQ(strm.msg, nullptr);

    strm.avail_out = 0;
    EXPECT_EQ(zdeflate_write(&strm, Z_NO_FLUSH), Z_BUF_ERROR);
    EXPECT_STREQ(strm.msg, "buffer error");

    room(100);
    // A null output pointer is refused even when avail_out is not 0.
    strm.next_out = nullptr;
    EXPECT_EQ(zdeflate_write(&strm, Z_NO_FLUSH), Z_STREAM_ERROR);
    EXPECT_STREQ(strm.msg, "stream error");

    room(100);
    // A null input pointer with bytes claimed available is refused.
    strm.next_in = nullptr;
    strm.avail_in = 3;
    EXPECT_EQ(zdeflate_write(&strm, Z_NO_FLUSH), Z_STREAM_ERROR);

    // No input and no stronger flush than before: nothing to do.
    strm.avail_in = 0;
    EXPECT_EQ(zdeflate_write(&strm, Z_NO_FLUSH), Z_BUF_ERROR);

    give(input);
    EXPECT_EQ(zdeflate_write(&strm, Z_FINISH), Z_STREAM_END);
    // Finishing again after the end reports the end again, but a non-finishing call is an error,
    // and new input after the end cannot be taken.
    EXPECT_EQ(zdeflate_write(&strm, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(zdeflate_write(&strm, Z_NO_FLUSH), Z_STREAM_ERROR);
    give(input);
    EXPECT_EQ(zdeflate_write(&strm, Z_FINISH), Z_BUF_ERROR);
}

TEST_F(zdeflate_open_raw_stream, refuses_null_and_foreign_states) {
    EXPECT_EQ(zdeflate_write(nullptr, Z_FINISH), Z_STREAM_ERROR);
    EXPECT_EQ(zdeflate_reset(nullptr), Z_STREAM_ERROR);
    EXPECT_EQ(zdeflate_tune(nullptr, 1, 1, 1, 1), Z_STREAM_ERROR);
    EXPECT_EQ(zdeflate_end(nullptr), Z_STREAM_ERROR);

    // A record copied by assignment shares the state without owning it.
    z_stream alias = strm;
    // Both calls through the copy are refused, and strm stays open for TearDown to end.
    EXPECT_EQ(zdeflate_write(&alias, Z_FINISH), Z_STREAM_ERROR);
    EXPECT_EQ(zdeflate_end(&alias), Z_STREAM_ERROR);

    z_stream no_state{};
    EXPECT_EQ(zdeflate_reset(&no_state), Z_STREAM_ERROR);
    EXPECT_EQ(zdeflate_tune(&no_state, 1, 1, 1, 1), Z_STREAM_ERROR);
    // zdeflate_measure checks for a state like the other calls.
    EXPECT_EQ(zdeflate_measure(&no_state, Z_FINISH), Z_STREAM_ERROR);
}

TEST_F(zdeflate_open_raw_stream, ending_a_running_stream_reports_a_data_error) {
    const bytes input = mixed_corpus(1000, 1);
    give(input);
    room(4096);
    // Without a finish, the 1000 bytes leave the stream running.
    ASSERT_EQ(zdeflate_write(&strm, Z_NO_FLUSH), Z_OK);
    EXPECT_EQ(zdeflate_end(&strm), Z_DATA_ERROR);
    // A running stream is still freed, and the record is cleared, so a second end is refused.
    EXPECT_EQ(strm.state, nullptr);
    EXPECT_EQ(zdeflate_end(&strm), Z_STREAM_ERROR);
}

TEST(zdeflate_empty_call, raw_stream_has_nothing_to_do_but_zlib_stream_writes_its_header_first) {
    for (int window_bits : {-15, 15}) {
        z_stream strm{};
        open_stream(strm, {6, 0, 8, window_bits});
        bytes out(64);
        strm.next_out = out.data();
        strm.avail_out = static_cast<uInt>(out.size());
        if (window_bits > 0) {
            // The first call writes the 2-byte zlib header even with no input; after that the
            // stream is running, so its end reports a data error as well.
            EXPECT_EQ(zdeflate_write(&strm, Z_NO_FLUSH), Z_OK);
            EXPECT_EQ(strm.total_out, 2u);
        }
        EXPECT_EQ(zdeflate_write(&strm, Z_NO_FLUSH), Z_BUF_ERROR);
        EXPECT_STREQ(strm.msg, "buffer error");
        EXPECT_EQ(zdeflate_end(&strm), Z_DATA_ERROR);
    }
}

// Compresses `first`, flushes with `flush`, then compresses `second` and finishes; returns the
// stream and where the first part's output ended.
struct flushed_stream {
    bytes out;
    std::size_t flush_end = 0;
};

flushed_stream compress_with_flush(const bytes& first, const bytes& second, int flush) {
    flushed_stream result;
    z_stream strm{};
    open_stream(strm, {6, 0, 8, -15});
    // There is room for incompressible input plus 1024 bytes of overhead.
    result.out.resize(first.size() + second.size() + 1024);
    strm.next_out = result.out.data();
    strm.avail_out = static_cast<uInt>(result.out.size());
    strm.next_in = const_cast<Bytef*>(first.data());
    strm.avail_in = static_cast<uInt>(first.size());
    EXPECT_EQ(zdeflate_write(&strm, flush), Z_OK);
    // The output length at the point where the flush marker ends.
    result.flush_end = strm.total_out;
    strm.next_in = const_cast<Bytef*>(second.data());
    strm.avail_in = static_cast<uInt>(second.size());
    EXPECT_EQ(zdeflate_write(&strm, Z_FINISH), Z_STREAM_END);
    result.out.resize(strm.total_out);
    EXPECT_EQ(zdeflate_end(&strm), Z_OK);
    return result;
}

// Decodes a raw stream's prefix with a sync flush of inflate: everything it yields.
bytes inflate_prefix(const bytes& stream, std::size_t length, std::size_t expected) {
    z_stream d{};
    EXPECT_EQ(inflateInit2(&d, -15), Z_OK);
    // The 16 spare bytes let any output beyond the first part show up in the comparison.
    bytes out(expected + 16);
    d.next_in = const_cast<Bytef*>(stream.data());
    d.avail_in = static_cast<uInt>(length);
    d.next_out = out.data();
    d.avail_out = static_cast<uInt>(out.size());
    // Truncated input leaves inflate waiting for more, so Z_OK and Z_BUF_ERROR are both normal.
    const int code = inflate(&d, Z_SYNC_FLUSH);
    EXPECT_TRUE(code == Z_OK || code == Z_BUF_ERROR) << code;
    out.resize(d.total_out);
    inflateEnd(&d);
    return out;
}

TEST(zdeflate_flush_markers, make_all_input_so_far_decodable) {
    const bytes first = mixed_corpus(7000, 21);
    const bytes second = mixed_corpus(3000, 22);
    bytes whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    for (int flush : {Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
        SCOPED_TRACE("flush " + std::to_string(flush));
        const flushed_stream s = compress_with_flush(first, second, flush);
        // Everything before the marker decodes to exactly the first part.
        EXPECT_EQ(inflate_prefix(s.out, s.flush_end, first.size()), first);
        EXPECT_EQ(inflate_stream(s.out, -15), whole);
    }
}

TEST(zdeflate_flush_markers, sync_and_full_flushes_end_in_an_empty_stored_block) {
    const bytes first = mixed_corpus(7000, 21);
    for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
        const flushed_stream s = compress_with_flush(first, first, flush);
        const bytes marker(s.out.begin() + static_cast<long>(s.flush_end) - 4,
                           s.out.begin() + static_cast<long>(s.flush_end));
        // An empty stored block ends in LEN 0 and its complement NLEN, the four bytes just before
        // flush_end.
        EXPECT_EQ(marker, (bytes{0x00, 0x00, 0xFF, 0xFF})) << "flush " << flush;
    }
}

TEST(zdeflate_flush_markers, partial_flush_ends_in_an_empty_fixed_block) {
    // An empty input: the marker's 10 bits alone, held bits written as whole bytes, 2 left.
    const flushed_stream s = compress_with_flush({}, {}, Z_PARTIAL_FLUSH);
    ASSERT_GE(s.flush_end, 1u);
    EXPECT_EQ(s.out[0], 0x02);  // not last, fixed code, then the first 5 bits of the 7-bit end code (0)
}

TEST(zdeflate_flush_markers, full_flush_forgets_the_history) {
    // After a full flush the rest decodes on its own, by an inflate that never saw the start.
    const bytes first = mixed_corpus(20000, 31);
    // Without the full flush, the second part would be one long match into the first part.
    const bytes second(first.begin(), first.begin() + 8000);  // would match the first part entirely
    const flushed_stream s = compress_with_flush(first, second, Z_FULL_FLUSH);
    const bytes rest(s.out.begin() + static_cast<long>(s.flush_end), s.out.end());
    // The rest decodes with no history, so no distance after the flush reaches back before it.
    EXPECT_EQ(inflate_stream(rest, -15), second);
}

TEST(zdeflate_completed_flush, is_not_repeated_when_its_marker_filled_the_output) {
    // Output room that ends exactly at a sync marker: the call that copies nothing more (its caller
    // must call again while avail_out is 0) writes no second marker.
    const bytes input = mixed_corpus(3000, 41);
    // reference.flush_end is where the sync marker ends when there is room for everything.
    const flushed_stream reference = compress_with_flush(input, {}, Z_SYNC_FLUSH);
    z_stream strm{};
    open_stream(strm, {6, 0, 8, -15});
    bytes out(reference.flush_end + 64);
    strm.next_in = const_cast<Bytef*>(input.data());
    strm.avail_in = static_cast<uInt>(input.size());
    strm.next_out = out.data();
    strm.avail_out = static_cast<uInt>(reference.flush_end);
    ASSERT_EQ(zdeflate_write(&strm, Z_SYNC_FLUSH), Z_OK);
    // The output room was used up exactly at the end of the marker.
    ASSERT_EQ(strm.avail_out, 0u);
    strm.avail_out = 64;
    ASSERT_EQ(zdeflate_write(&strm, Z_SYNC_FLUSH), Z_OK);
    // The repeat call adds no second marker, so total_out stays at the marker's end.
    EXPECT_EQ(strm.total_out, reference.flush_end);
    // With no new input and no stronger flush, nothing can be done.
    EXPECT_EQ(zdeflate_write(&strm, Z_SYNC_FLUSH), Z_BUF_ERROR);
    // Without a finish the stream is still running.
    EXPECT_EQ(zdeflate_end(&strm), Z_DATA_ERROR);
}

TEST(zdeflate_reset, starts_an_identical_stream_and_undoes_tuning) {
    const bytes a = mixed_corpus(30000, 51);
    const bytes b = mixed_corpus(30000, 52);
    const stream_result fresh = compress({6}, b, call_pattern::one_call);

    z_stream strm{};
    open_stream(strm, {6});
    // The bound for 30000 bytes covers both inputs, which are that size.
    bytes out(zdeflate_bound(&strm, 30000));
    auto finish = [&](const bytes& input) {
        strm.next_in = const_cast<Bytef*>(input.data());
        strm.avail_in = static_cast<uInt>(input.size());
        strm.next_out = out.data();
        strm.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(zdeflate_write(&strm, Z_FINISH), Z_STREAM_END);
        // Slicing from out's start up to total_out works only because reset zeroes total_out
        // before the second stream.
        return bytes(out.begin(), out.begin() + static_cast<long>(strm.total_out));
    };
    // A small chain, lazy and nice length, meant to make the output differ from level 6's.
    ASSERT_EQ(zdeflate_tune(&strm, 1, 1, 3, 1), Z_OK);
    const bytes tuned = finish(a);
    EXPECT_NE(tuned, compress({6}, a, call_pattern::one_call).out);
    ASSERT_EQ(zdeflate_reset(&strm), Z_OK);
    EXPECT_EQ(strm.total_in, 0u);
    EXPECT_EQ(strm.total_out, 0u);
    // Reset restores the Adler-32 starting value, 1, and forgets the detected data type.
    EXPECT_EQ(strm.adler, 1u);
    EXPECT_EQ(strm.data_type, Z_UNKNOWN);
    // The output equals a freshly opened level-6 stream, so the reset also dropped the tuning.
    EXPECT_EQ(finish(b), fresh.out);
    EXPECT_EQ(zdeflate_end(&strm), Z_OK);
}

TEST(zdeflate_tune, a_one_candidate_budget_stays_one_candidate) {
    // A budget of 1 quartered is 0; it must end the chain walk, not turn into an endless one.
    // Equal output to chain 1 with good_length out of reach shows no more candidates are tried.
    const bytes input = mixed_corpus(40000, 61);
    auto run = [&](int good) {
        z_stream strm{};
        open_stream(strm, {1, 3, 9, -15});
        // With good = 1, every match quarters the chain budget of 1 to 0. With good = 1000, no
        // match reaches good, so the budget stays 1.
        EXPECT_EQ(zdeflate_tune(&strm, good, 1, 1, 1), Z_OK);
        bytes out(zdeflate_bound(&strm, input.size()));
        strm.next_in = const_cast<Bytef*>(input.data());
        strm.avail_in = static_cast<uInt>(input.size());
        strm.next_out = out.data();
        strm.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(zdeflate_write(&strm, Z_FINISH), Z_STREAM_END);
        out.resize(strm.total_out);
        EXPECT_EQ(zdeflate_end(&strm), Z_OK);
        return out;
    };
    const bytes quartered = run(1);
    // Equal outputs show that the quartered budget still tries exactly one candidate.
    EXPECT_EQ(quartered, run(1000));
    // The one-candidate stream still decodes to the input.
    EXPECT_EQ(inflate_stream(quartered, -15), input);
}

}  // namespace
}  // namespace zdeflate_test
