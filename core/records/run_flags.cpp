/*
 * Defines the two run flags, both starting cleared at zero.
 */
#include "core/records/run_flags.h"

std::atomic<std::uint8_t> file_failure_seen {0};
std::atomic<std::uint8_t> exit22_requested {0};
