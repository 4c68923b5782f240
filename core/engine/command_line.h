// Reading `core`'s command line into the run's option record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/records/default_flags.h"

enum class parse_outcome {
    run,            // go on with the run
    help,           // "-help" or "-h": end at once with exit code 0
    unknown_switch  // end at once with exit code 2
};

struct command_line {
    parse_outcome outcome = parse_outcome::run;
    bool value_out_of_range = false;        // some numeric switch carried a bad value
    std::vector<std::string> input_paths;   // arguments that do not begin with '-', and all after "--"
    std::uint32_t file_argument_count = 0;
};

// Reads the number behind a numeric switch the way atoi does (leading white space, one sign,
// digits up to the first other character, no digits reads as 0). A number that does not fit in
// 32 bits is reported as empty, so that it is out of range instead of undefined.
[[nodiscard]] bool read_switch_number(const char* text, std::int64_t& value);

// The argument after which every argument is an input path, whatever it begins with.
inline constexpr const char* end_of_switches = "--";

// Applies the arguments argv[1..argc-1] to `flags` in order; a later switch overrides an
// earlier one. Reading stops at "-help" or at an unrecognised switch. The first "--" is no
// switch and no path: every argument after it is an input path.
[[nodiscard]] command_line parse_command_line(int argc, const char* const* argv, default_flags& flags);
