#include "lodepng/trial_stream.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "zdeflate/zdeflate.h"

namespace lodepng {

namespace {

// Level 1 is zdeflate's thorough lazy level; memory level 9 gives the largest hash and symbol
// buffer, so that a block ends as rarely as possible inside an image. The strategy only sets
// the zlib header's level flags, which a raw stream does not have.
constexpr int trial_level = 1;
constexpr int trial_method = 8;
constexpr int trial_mem_level = 9;
constexpr int trial_strategy = 3;
constexpr int min_window_bits = 9;
constexpr int max_window_bits = 15;

// zlib's counters are 32-bit: longer feeds go in pieces of at most this many bytes.
constexpr std::size_t max_piece = std::numeric_limits<uInt>::max();

}  // namespace

int trial_window_bits(std::size_t bytes) {
    int bits = static_cast<int>(std::bit_width(bytes));
    return std::clamp(bits, min_window_bits, max_window_bits);
}

trial_stream::~trial_stream() {
    // A stream ended before it finished reports a data error; for a trial that is expected.
    if (open_) (void)zdeflate_end(&strm_);
}

bool trial_stream::open(std::size_t window_bytes, std::size_t max_feed) {
    if (open_) return false;
    if (zdeflate_init2(&strm_, trial_level, trial_method, -trial_window_bits(window_bytes), trial_mem_level,
                       trial_strategy, zdeflate_version, static_cast<int>(sizeof(z_stream))) != Z_OK) {
        return false;
    }
    open_ = true;
    unsigned long room = zdeflate_bound(&strm_, max_feed);
    return room != ~0ul && output_.allocate(room);
}

bool trial_stream::copy_of(const trial_stream& source) {
    if (!source.open_) return false;
    if (!open_) {
        if (zdeflate_copy(&strm_, &source.strm_, 1) != Z_OK) return false;
        open_ = true;
        return output_.allocate(source.output_.size());
    }
    return zdeflate_copy(&strm_, &source.strm_, 0) == Z_OK;
}

bool trial_stream::tune(unsigned good_length, unsigned max_lazy, unsigned nice_length, unsigned max_chain) {
    return open_ && zdeflate_tune(&strm_, static_cast<int>(good_length), static_cast<int>(max_lazy),
                                  static_cast<int>(nice_length), static_cast<int>(max_chain)) == Z_OK;
}

bool trial_stream::reset() { return open_ && zdeflate_reset(&strm_) == Z_OK; }

bool trial_stream::feed(const unsigned char* data, std::size_t size, int flush, bool measure) {
    if (!open_) return false;
    // Each feed writes from the start of the buffer: a trial reads back only the stream of one
    // feed after a reset, and a measuring raw stream writes nothing at all.
    unsigned char* out = output_.data();
    const unsigned char* out_end = out + output_.size();
    strm_.next_in = const_cast<Bytef*>(data);
    strm_.next_out = out;
    do {
        std::size_t piece = std::min(size, max_piece);
        size -= piece;
        bool last = size == 0;
        strm_.avail_in = static_cast<uInt>(piece);
        strm_.avail_out = static_cast<uInt>(std::min<std::size_t>(out_end - strm_.next_out, max_piece));
        int mode = last ? flush : Z_NO_FLUSH;
        int result = measure ? zdeflate_measure(&strm_, mode) : zdeflate_write(&strm_, mode);
        bool finished = result == Z_STREAM_END;
        if (result != Z_OK && !finished) return false;
        if (strm_.avail_in != 0 || finished != (mode == Z_FINISH)) return false;
    } while (size > 0);
    return true;
}

}  // namespace lodepng
