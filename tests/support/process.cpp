/*
 * Runs a program as a child process and collects everything it writes to standard output and
 * standard error, along with its exit status. run_process builds a null-terminated argv, then
 * forks either over a pipe or, with `terminal` set, under forkpty. The child goes through
 * exec_child, which applies the options before exec. The parent reads the pipe or the terminal's
 * master side until it closes, and only then reaps the child, so a child with a lot of output
 * never blocks on a full pipe.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace test_support {

namespace {

// In the child: sets up the environment, the folder and the user, then runs the program.
[[noreturn]] void exec_child(const std::string& program, std::vector<char*>& argv, const process_options& options) {
    // Standard input comes from /dev/null, so a program that reads input sees end of file at once.
    // If the open fails, the inherited input stays.
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    for (const auto& [name, value] : options.environment) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
    if (options.working_folder && chdir(options.working_folder->c_str()) != 0) _exit(127);
    // The group changes before the user, because once setuid gives up root, setgid is no longer
    // permitted. Exit code 126 marks a failed identity change, and 127 a failed chdir or exec.
    if (options.run_as_gid && setgid(*options.run_as_gid) != 0) _exit(126);
    if (options.run_as_uid && setuid(*options.run_as_uid) != 0) _exit(126);
    // execv returns only on failure. _exit then ends the child without running the parent's atexit
    // handlers or flushing its stdio buffers copied into the child.
    execv(program.c_str(), argv.data());
    _exit(127);
}

std::string read_until_closed(int fd) {
    std::string output;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // a pseudo-terminal reports EIO once the child is gone
        output.append(buffer, static_cast<std::size_t>(got));
    }
    return output;
}

}  // namespace

process_result run_process(const std::string& program, const std::vector<std::string>& args,
                           const process_options& options) {

    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer to argv_text's strings, which are not resized afterwards, so they stay
    // valid until the exec.
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    process_result result;
    pid_t pid = -1;
    if (options.terminal) {
        int master = -1;
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0) throw std::runtime_error("forkpty failed");
        if (pid == 0) exec_child(program, argv, options);
        result.output = read_until_closed(master);
        close(master);
    } else {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
        pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            dup2(pipe_fds[1], STDOUT_FILENO);
            dup2(pipe_fds[1], STDERR_FILENO);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
            exec_child(program, argv, options);
        }
        // The parent closes its write end, so the read ends once the child's copies close;
        // otherwise read_until_closed would wait forever.
        close(pipe_fds[1]);
        result.output = read_until_closed(pipe_fds[0]);
        close(pipe_fds[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal leaves exit_code at -1.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

}  // namespace test_support
