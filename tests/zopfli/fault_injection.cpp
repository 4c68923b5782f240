/*
 * Counts, and on request fails, the allocator calls that reach the __wrap_ functions, and counts
 * or refuses thread starts. While armed, each malloc, calloc and realloc raises a shared call
 * counter, and the call whose count equals fail_at returns null instead of allocating. New blocks
 * raise a live count that free lowers, so disarming reports the calls made and the blocks left.
 * pthread_create forwards to the next definition found through dlsym unless the starts already
 * reached starts_allowed, and then returns EAGAIN. arm_allocations goes before the call under test
 * and disarm_allocations after it, because they reset and freeze the shared counters.
 */
#include "tests/zopfli/fault_injection.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void __real_free(void* block);
}

namespace {

std::atomic<bool> armed{false};
std::atomic<std::uint64_t> calls{0};
std::atomic<std::uint64_t> fail_at{0};
std::atomic<std::int64_t> live{0};

std::atomic<int> starts_allowed{-1};
std::atomic<int> starts{0};

// True when this allocation call is the one to fail.
bool count_call() {
    if (!armed.load()) return false;
    // Counts start at 1, so fail_at 0 never matches and arming with 0 only counts, as a dry run.
    const std::uint64_t k = calls.fetch_add(1) + 1;
    return k == fail_at.load();
}

}  // namespace

extern "C" {

void* __wrap_malloc(std::size_t size) {
    if (count_call()) return nullptr;
    void* p = __real_malloc(size);
    if (p != nullptr && armed.load()) live.fetch_add(1);
    return p;
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
    if (count_call()) return nullptr;
    void* p = __real_calloc(count, size);
    if (p != nullptr && armed.load()) live.fetch_add(1);
    return p;
}

void* __wrap_realloc(void* block, std::size_t size) {
    if (count_call()) return nullptr;
    void* p = __real_realloc(block, size);
    // Resizing an existing block leaves live unchanged, since one block replaces another; only
    // realloc(nullptr, n), which acts as malloc, adds one.
    if (block == nullptr && p != nullptr && armed.load()) live.fetch_add(1);
    return p;
}

void __wrap_free(void* block) {
    if (block != nullptr && armed.load()) live.fetch_sub(1);
    __real_free(block);
}

// Interposes the C library's thread start for the whole program (std::thread included).
int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // Looked up once, on first use, as the next definition after this one in symbol search order.
    static const create_fn real = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    const int allowed = starts_allowed.load();
    // EAGAIN is the error pthread_create reports when a thread cannot be created for lack of
    // resources, so the caller sees an ordinary start failure.
    if (allowed >= 0 && starts.load() >= allowed) return EAGAIN;
    starts.fetch_add(1);
    return real(thread, attr, start, arg);
}

}  // extern "C"

namespace fault_injection {

void arm_allocations(std::uint64_t k) {
    // The counters are reset before armed is set, so no call counts against a stale fail_at.
    calls.store(0);
    live.store(0);
    fail_at.store(k);
    armed.store(true);
}

allocation_report disarm_allocations() {
    armed.store(false);
    return {calls.load(), live.load()};
}

void limit_thread_starts(int allowed) {
    starts.store(0);
    starts_allowed.store(allowed);
}

int thread_starts() { return starts.load(); }

}  // namespace fault_injection
