// The rule every road applies where it weighs a lossy result against an exact one (a still PNG
// in the automatic mode or with "-q=", an animation's frame path against its lossless route, a
// JPEG re-encode against its lossless transcode): the lossy result is kept only where it is
// strictly smaller than the exact one; equal sizes go to the exact one, since no pixel is worth
// paying for a file an exact one matches. Sizes are whole files as they would be written, and
// `no_file` stands for a result there is none of, larger than any file. Pure functions; owns
// nothing, never prints or throws.
#pragma once

#include <cstdint>
#include <limits>

inline constexpr std::uint64_t no_file = std::numeric_limits<std::uint64_t>::max();

// Whether the lossy result of `lossy_size` bytes is kept over the exact one of `exact_size`.
[[nodiscard]] constexpr bool lossy_result_kept(std::uint64_t lossy_size, std::uint64_t exact_size) {
    return lossy_size < exact_size;
}

// The size a lossy road's file must stay below to be kept over an exact file of `exact_size`
// bytes: a road that reaches it may stop, its file is not wanted.
[[nodiscard]] constexpr std::uint64_t size_lossy_must_beat(std::uint64_t exact_size) { return exact_size; }

// The size an exact road's file must stay below to be kept over a lossy file of `lossy_size`
// bytes: one byte more, since an exact file as large as the lossy one wins.
[[nodiscard]] constexpr std::uint64_t size_exact_must_beat(std::uint64_t lossy_size) {
    return lossy_size == no_file ? no_file : lossy_size + 1;
}

// The two sizes to beat say the rule from each side: a file just below one wins, one at it loses.
static_assert(lossy_result_kept(size_lossy_must_beat(1000) - 1, 1000) &&
              !lossy_result_kept(size_lossy_must_beat(1000), 1000));
static_assert(!lossy_result_kept(1000, size_exact_must_beat(1000) - 1) &&
              lossy_result_kept(1000, size_exact_must_beat(1000)));
