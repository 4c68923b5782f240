// Running a program as a child process in tests and collecting its exit code and output.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct process_result {
    int exit_code = -1;   // -1 when the program did not end normally
    std::string output;   // standard output and standard error together
};

struct process_options {
    std::optional<std::string> working_folder;
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;  // empty value: unset
    std::optional<unsigned> run_as_uid;  // run as this user (needs root)
    std::optional<unsigned> run_as_gid;
    bool terminal = false;  // give the program a pseudo-terminal as its standard output
};

// Runs `program` with `args` (argv[1..]) and waits for it.
[[nodiscard]] process_result run_process(const std::string& program, const std::vector<std::string>& args,
                                         const process_options& options = {});

}  // namespace test_support
