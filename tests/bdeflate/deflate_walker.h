// A test-only reader of DEFLATE block structure: it walks a raw stream block by block and
// reports what each block holds, so tests can check how a stream was cut and coded. The
// decompression oracles (zlib, libdeflate) remain the judges of the decoded bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/bdeflate/fixtures.h"

namespace bdeflate_test {

struct block_info {
    bool final_block = false;
    unsigned type = 0;  // 0 stored, 1 static, 2 dynamic
    std::uint32_t decoded_length = 0;
    std::uint32_t literals = 0;
    std::uint32_t matches = 0;
    std::uint32_t max_distance = 0;
    std::uint32_t max_litlen_codeword_length = 0;  // dynamic blocks
    std::uint32_t max_offset_codeword_length = 0;  // dynamic blocks
    std::uint32_t litlen_codes_sent = 0;           // dynamic blocks
    std::uint32_t offset_codes_sent = 0;           // dynamic blocks
    std::uint32_t used_litlen_codes = 0;           // dynamic blocks: non-zero lengths
};

// The blocks of a raw stream up to its final block, or nothing when the stream is malformed.
[[nodiscard]] std::optional<std::vector<block_info>> walk_blocks(const bytes& stream);

}  // namespace bdeflate_test
