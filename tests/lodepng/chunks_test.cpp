// Chunk accessors over chunks built in memory.
#include <gtest/gtest.h>

#include <cstring>

#include "lodepng/lodepng.h"
#include "tests/lodepng/png_builder.h"

namespace {

TEST(png_chunks, accessors_read_length_type_data_and_next) {
    png_builder::bytes two = png_builder::chunk("tEXt", {'a', 0, 'b'});
    png_builder::append(two, png_builder::chunk("IEND", {}));
    const unsigned char* first = two.data();
    EXPECT_EQ(lodepng::chunk_length(first), 3u);
    char type[5];
    lodepng::chunk_type(type, first);
    EXPECT_STREQ(type, "tEXt");
    // The data begins after the 4-byte length and the 4-byte type.
    EXPECT_EQ(lodepng::chunk_data(first), first + 8);
    // Ancillary is read from the first type byte: lowercase 't' is ancillary, while uppercase 'I'
    // in IEND is critical.
    EXPECT_TRUE(lodepng::chunk_ancillary(first));
    EXPECT_TRUE(lodepng::chunk_crc_matches(first));

    const unsigned char* second = lodepng::chunk_next(first);
    // The 12 bytes of frame (length, type, CRC) plus 3 data bytes put the next chunk at offset 15.
    EXPECT_EQ(second, first + 15);
    EXPECT_TRUE(lodepng::chunk_type_equals(second, "IEND"));
    EXPECT_FALSE(lodepng::chunk_ancillary(second));
    // An empty chunk is just its 12 bytes of frame.
    EXPECT_EQ(lodepng::chunk_next(second), second + 12);
}

TEST(png_chunks, type_with_a_zero_byte_reads_shorter) {
    png_builder::bytes c = png_builder::chunk(std::string("ab\0d", 4), {});
    char type[5];
    // The four type bytes are copied and terminated, so strlen stops at the zero byte and counts
    // 2.
    lodepng::chunk_type(type, c.data());
    EXPECT_EQ(std::strlen(type), 2u);
}

TEST(png_chunks, crc_mismatch_is_seen) {
    png_builder::bytes c = png_builder::chunk("PLTE", {1, 2, 3});
    // Byte 9 is the second data byte, which the CRC covers, so flipping one of its bits breaks the
    // match.
    c[9] ^= 0x40;
    EXPECT_FALSE(lodepng::chunk_crc_matches(c.data()));
}

}  // namespace
