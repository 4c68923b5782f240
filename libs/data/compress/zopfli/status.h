// Result codes of the zopfli encoder. Every stage that can fail returns one; nothing in the
// encoder throws, prints or ends the process. A failure of any stage fails the whole
// compression: the caller drops the output and keeps the file as it was.
#pragma once

#include <cstdint>

enum class [[nodiscard]] zopfli_status : std::uint8_t {
    ok = 0,
    out_of_memory,   // an allocation failed
    internal_fault,  // one of the encoder's own invariants did not hold (a bug or a misuse)
    over_limit,      // the output grew past the options' size limit: not a failure, the answer asked for
};

// Stops the calling function with the status of `expr` unless it is ok.
#define ZOPFLI_TRY(expr)                                        \
    do {                                                        \
        const zopfli_status zopfli_try_status_ = (expr);        \
        if (zopfli_try_status_ != zopfli_status::ok) return zopfli_try_status_; \
    } while (0)
