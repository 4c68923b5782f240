// The size bound always suffices, and any smaller room gives either a whole valid stream or 0,
// never a byte written past the room. Rooms are exact-size heap blocks, so the sanitizer build
// catches any stray store; the release build checks guard bytes behind the room.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tests/bdeflate/fixtures.h"

namespace bdeflate_test {
namespace {

constexpr std::size_t guard_bytes = 16;
constexpr std::uint8_t guard_value = 0xA5;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif

struct room_result {
    std::size_t size;
    bytes stream;
    bool guard_intact;
};

using compress_fn = std::size_t (*)(bdeflate_compressor*, const void*, std::size_t, void*, std::size_t);

// Under the address sanitizer the room is an exact-size heap block, so any stray store is
// caught where it happens; otherwise guard bytes behind the room must stay as they were.
room_result compress_into_room(bdeflate_compressor* c, const bytes& input, std::size_t room,
                               compress_fn fn = bdeflate_compress) {
    std::vector<std::uint8_t> buffer(room + (address_sanitizer ? 0 : guard_bytes), guard_value);
    const std::size_t size = fn(c, input.data(), input.size(), buffer.data(), room);
    room_result r{size, bytes(buffer.begin(), buffer.begin() + static_cast<long>(std::min(size, room))), true};
    for (std::size_t i = room; i < buffer.size(); ++i) r.guard_intact &= buffer[i] == guard_value;
    return r;
}

TEST(compress_bound, follows_the_stored_block_worst_case) {
    const compressor_ptr c = make_compressor(1);
    const struct {
        std::size_t n, bound;
    } cases[] = {{0, 14}, {1, 15}, {10000, 10014}, {10001, 10020}, {1000000, 1000509}};
    for (const auto& row : cases) {
        EXPECT_EQ(bdeflate_compress_bound(c.get(), row.n), row.bound) << row.n;
        EXPECT_EQ(bdeflate_zlib_compress_bound(c.get(), row.n), row.bound + 6) << row.n;
    }
    // Absurd sizes saturate instead of wrapping round to a small room.
    const std::size_t huge = std::numeric_limits<std::size_t>::max() - 3;
    EXPECT_EQ(bdeflate_compress_bound(c.get(), huge), std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(bdeflate_zlib_compress_bound(c.get(), huge), std::numeric_limits<std::size_t>::max());
}

// Incompressible inputs are the worst case: every block ends up stored.
TEST(compress_bound, always_suffices) {
    std::vector<bytes> inputs;
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 9999u, 10000u, 10001u, 65535u, 65536u, 131071u})
        inputs.push_back(random_bytes(n, static_cast<std::uint32_t>(n + 1)));
    inputs.push_back(english_like_text(30000, 4));
    for (int level : all_levels) {
        const compressor_ptr c = make_compressor(level);
        for (const bytes& input : inputs) {
            SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(input.size()) + " bytes");
            const room_result raw = compress_into_room(c.get(), input, bdeflate_compress_bound(c.get(), input.size()));
            EXPECT_NE(raw.size, 0u);
            EXPECT_EQ(libdeflate_inflate_raw(raw.stream, input.size()), input);
            const room_result z = compress_into_room(c.get(), input, bdeflate_zlib_compress_bound(c.get(), input.size()),
                                                     bdeflate_zlib_compress);
            EXPECT_NE(z.size, 0u);
            EXPECT_EQ(zlib_inflate_zlib(z.stream, input.size()), input);
        }
    }
}

TEST(output_room, below_8_bytes_gives_0_and_touches_nothing) {
    const compressor_ptr c = make_compressor(6);
    for (std::size_t room = 0; room < 8; ++room) {
        std::vector<std::uint8_t> out(8, guard_value);
        EXPECT_EQ(bdeflate_compress(c.get(), "", 0, out.data(), room), 0u);
        EXPECT_EQ(out, std::vector<std::uint8_t>(8, guard_value)) << room;
        if (room <= 6) {
            EXPECT_EQ(bdeflate_zlib_compress(c.get(), "", 0, out.data(), room), 0u);
            EXPECT_EQ(out, std::vector<std::uint8_t>(8, guard_value)) << room;
        }
    }
}

// Every room from 0 to the bound: small inputs in full, larger ones around the stream's own
// size (where the writer's end is met) and at a stride below it.
TEST(output_room, any_room_gives_a_whole_stream_or_0) {
    std::vector<bytes> inputs = {english_like_text(40, 2), random_bytes(40, 3)};
    const std::vector<bytes> large = {english_like_text(12000, 4), random_bytes(66000, 5), runs(24000, 6)};
    for (int level : all_levels) {
        const compressor_ptr c = make_compressor(level);
        const auto check_room = [&](const bytes& input, std::size_t room) {
            const room_result r = compress_into_room(c.get(), input, room);
            EXPECT_TRUE(r.guard_intact) << "level " << level << ", room " << room;
            if (r.size != 0) {
                EXPECT_LE(r.size, room);
                EXPECT_EQ(zlib_inflate_raw(r.stream, input.size()), input) << "level " << level << ", room " << room;
            }
        };
        for (const bytes& input : inputs)
            for (std::size_t room = 0; room <= bdeflate_compress_bound(c.get(), input.size()); ++room) check_room(input, room);
        for (const bytes& input : large) {
            const std::size_t full = compress_raw(c.get(), input).size();
            for (std::size_t room = full - 4; room <= full + 10; ++room) check_room(input, room);
            for (std::size_t room = 0; room < full; room += full / 4 + 1) check_room(input, room);
            // The writer never fills the last 8 bytes of the room, so the stream's own size is
            // too small a room for it.
            EXPECT_EQ(compress_into_room(c.get(), input, full).size, 0u) << level;
        }
    }
}

// After a failed call the object is as good as new.
TEST(output_room, a_failed_call_leaves_the_compressor_usable) {
    const bytes input = english_like_text(50000, 7);
    for (int level : all_levels) {
        const compressor_ptr used = make_compressor(level);
        std::vector<std::uint8_t> small(100);
        EXPECT_EQ(bdeflate_compress(used.get(), input.data(), input.size(), small.data(), small.size()), 0u);
        const compressor_ptr fresh = make_compressor(level);
        EXPECT_EQ(compress_raw(used.get(), input), compress_raw(fresh.get(), input)) << level;
    }
}

}  // namespace
}  // namespace bdeflate_test
