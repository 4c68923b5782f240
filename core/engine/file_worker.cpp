#include "core/engine/file_worker.h"

#include <system_error>
#include <thread>

namespace {

// Starts up to `flags.file_workers` threads of `body` (each given its own copy of the flags and
// whatever `body` captured) and joins them; the calling thread works alone when none starts.
template <typename Body>
void run_workers(const default_flags& flags, const Body& body) {
    std::vector<std::thread> workers;
    unsigned count = flags.file_workers == 0 ? 1 : flags.file_workers;
    workers.reserve(count);
    for (unsigned w = 0; w < count; ++w) {
        try {
            // Each worker owns its copies; only the two atomics are shared.
            workers.emplace_back([own_body = body, own_flags = flags] { own_body(own_flags); });
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    if (workers.empty()) body(flags);
    for (std::thread& worker : workers) worker.join();
}

}  // namespace

void file_worker(const std::vector<std::string>& input_list, std::atomic<std::uint64_t>* next_file_index,
                 const default_flags& flags, std::atomic<std::uint32_t>* run_result, file_handler handle) {
    for (;;) {
        std::uint64_t i = next_file_index->fetch_add(1);
        if (i >= input_list.size()) return;
        run_result->fetch_or(handle(input_list[i].c_str(), flags));
    }
}

void run_file_workers(const std::vector<std::string>& input_list, const default_flags& flags,
                      std::atomic<std::uint32_t>* run_result, file_handler handle) {
    std::atomic<std::uint64_t> next_file_index {0};
    run_workers(flags, [list = input_list, &next_file_index, run_result, handle](const default_flags& own_flags) {
        file_worker(list, &next_file_index, own_flags, run_result, handle);
    });
}

void run_file_workers(const input_list& inputs, const default_flags& flags, std::atomic<std::uint32_t>* run_result) {
    std::atomic<std::uint64_t> next_file_index {0};
    run_workers(flags, [list = inputs, &next_file_index, run_result](const default_flags& own_flags) {
        for (;;) {
            const std::uint64_t i = next_file_index.fetch_add(1);
            if (i >= list.files.size()) return;
            run_result->fetch_or(optimize_input(list.files[i].c_str(), list.origin(i), own_flags));
        }
    });
}
