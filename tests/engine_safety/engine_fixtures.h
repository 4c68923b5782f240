// What the engine-process tests of this folder share: pictures made in code, their pixels as
// libpng reads them, and the engine started as a child process that another process may stop
// and interfere with.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/lodepng/libpng_oracle.h"
#include "tests/support/file_bytes.h"

namespace engine_fixtures {

using test_support::bytes;

const std::string core_program = CORE_PROGRAM;

// The RGB picture of `width` x `height` whose pixel at (x, y) `pixel` gives (red, green, blue),
// as libpng writes it; `pixel` is called row after row, left to right.
using rgb = std::array<std::uint8_t, 3>;
[[nodiscard]] bytes rgb_png(std::uint32_t width, std::uint32_t height,
                            const std::function<rgb(std::uint32_t x, std::uint32_t y)>& pixel);

// A noisy RGB picture of `width` x `height`, in a few colours so that it also has room to shrink.
[[nodiscard]] bytes noisy_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

[[nodiscard]] std::optional<libpng_oracle::decoded> pixels_of(const bytes& file);

// Expects `now`, what became of the PNG `before` (at `where`), to be smaller and a whole PNG of
// the same pixels.
void expect_optimised(const bytes& now, const bytes& before, const std::string& where);

// Starts the engine (as `uid` when given) and returns its process id.
[[nodiscard]] pid_t start_core(const std::vector<std::string>& args, std::optional<uid_t> uid = std::nullopt);

// Something another process does to a file while the engine works on it: `act` runs while the
// engine is held at one `moment` of its work on `watched` (its access is not yet answered), so
// that every later step of the engine meets what `act` left. Needs the right to watch accesses
// (fanotify permission events: root).
enum class moment {
    opened,      // the engine's first open of the file, before it read anything
    read_again,  // the engine's second read of it: after the first look, as a road reads it
    writing,     // the engine's open of a new file in the file's folder, to replace it
};
struct interference {
    std::string watched;
    moment when;
    std::function<void()> act;
};
[[nodiscard]] bool can_interfere();

struct run_outcome {
    bool ended = false;  // false: still running at the deadline (then killed)
    int exit_code = -1;
    bool interfered = false;  // the engine opened the watched file, and `act` ran meanwhile
};

// Runs the engine to its end, or to `deadline`, a guard against a run that never ends.
[[nodiscard]] run_outcome run_core(const std::vector<std::string>& args, const std::optional<interference>& during,
                                   std::optional<uid_t> uid = std::nullopt,
                                   std::chrono::seconds deadline = std::chrono::seconds(60));

// Runs `act` in a child process as `uid` (a user who may do only what that user may); true
// when it returned true.
bool as_user(uid_t uid, const std::function<bool()>& act);

}  // namespace engine_fixtures
