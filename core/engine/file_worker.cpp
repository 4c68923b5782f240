#include "core/engine/file_worker.h"

#include <system_error>
#include <thread>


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
    std::vector<std::thread> workers;
    unsigned count = flags.file_workers == 0 ? 1 : flags.file_workers;
    workers.reserve(count);
    for (unsigned w = 0; w < count; ++w) {
        try {
            // Each worker owns its copies; only the two atomics are shared.
            workers.emplace_back([list = input_list, own_flags = flags, &next_file_index, run_result, handle] {
                file_worker(list, &next_file_index, own_flags, run_result, handle);
            });
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    if (workers.empty()) file_worker(input_list, &next_file_index, flags, run_result, handle);
    for (std::thread& worker : workers) worker.join();
}
