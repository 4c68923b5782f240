// The file workers: a fixed number of threads that take list indices from one shared atomic
// counter and OR each file's result into one shared atomic word. No queue, no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/records/default_flags.h"
#include "core/engine/dispatcher.h"
#include "core/engine/input_collection.h"

// What a worker does with one file; the engine's is `optimize_file`.
using file_handler = std::uint8_t (*)(const char* path, const default_flags& flags);

// The body of one worker: takes the next index until the list is used up.
void file_worker(const std::vector<std::string>& input_list, std::atomic<std::uint64_t>* next_file_index,
                 const default_flags& flags, std::atomic<std::uint32_t>* run_result,
                 file_handler handle = optimize_file);

// Runs `flags.file_workers` workers over the list, each on its own copies of the list and of
// the flags, and joins them. A thread that cannot be started leaves its share to the others;
// when none starts the calling thread does the work.
void run_file_workers(const std::vector<std::string>& input_list, const default_flags& flags,
                      std::atomic<std::uint32_t>* run_result, file_handler handle = optimize_file);

// The engine's run: the same workers over the collected inputs, each entry handed to the
// dispatcher with how it was reached when the inputs were collected.
void run_file_workers(const input_list& inputs, const default_flags& flags, std::atomic<std::uint32_t>* run_result);
