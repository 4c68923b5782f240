// Runs a piece of code in a forked child under a memory ceiling, so that an unbounded
// allocation fails the test instead of the machine. In a normal build the child's address space
// is limited with setrlimit; under AddressSanitizer (which reserves terabytes of address space up
// front) the test program caps every single allocation through the sanitizer's options instead.
#pragma once

#include <functional>
#include <optional>

namespace memory_ceiling {

// Memory the code may use beyond what the process already has.
inline constexpr unsigned long long ceiling_bytes = 256ull << 20;

// The child's exit code (`body`'s result, 0..255), or empty when it died (a signal, an abort).
[[nodiscard]] std::optional<int> run_limited(const std::function<int()>& body);

}  // namespace memory_ceiling
