#include "tests/lodepng/memory_ceiling.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

// Under AddressSanitizer a single allocation above the ceiling returns null (the codec then
// reports 83 and the test fails on the error number) instead of being granted.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}
#endif

namespace memory_ceiling {

namespace {

unsigned long long current_address_space() {
    unsigned long long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
}

}  // namespace

std::optional<int> run_limited(const std::function<int()>& body) {
    pid_t child = fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__)
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = current_address_space() + ceiling_bytes;
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(255);
#endif
        _exit(body() & 0xFF);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

}  // namespace memory_ceiling
