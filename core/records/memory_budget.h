// The run-wide budget of the memory that files in flight may hold: their bytes as read, their
// pixels and their working copies. Several file workers optimise large images at once; without
// a common bound a folder of a few large-pixel-count files (a 32 KB PNG can decode to a
// gigabyte), or of a few large files, asks for more than the machine has, and the kernel ends
// the whole process, every other file's work with it.
//
// A file reserves its expected peak before it allocates; a reservation that does not fit
// beside those of the other files waits until enough of them are released, and one larger than
// the whole budget is refused at once (the file fails with result 1, the run goes on). Owns a
// mutex and a condition variable; never prints or throws.
//
// Use: per file, first its input share (`reserve_input`, the file's size, before it is read),
// then its road's share for everything else, both taken on the file's worker thread and kept
// (RAII) until the buffers they cover are freed. A thread that already holds a road's share
// never waits for another one (two workers each holding part and waiting for more would wait for
// ever): a further reservation on that thread is granted only when it fits at once. The road's
// share beside the input share may wait, holding the input share: when every share left is the
// input share of a thread waiting so, those threads lend their input shares back for the wait
// (their bytes stay in memory, uncounted, until one of them can go on), so that none waits for
// ever.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class memory_budget {
public:
    // A share of the budget, released when the object goes away. Empty when refused.
    class reservation {
    public:
        reservation() = default;
        reservation(reservation&& other) noexcept;
        reservation& operator=(reservation&& other) noexcept;
        reservation(const reservation&) = delete;
        reservation& operator=(const reservation&) = delete;
        ~reservation();

        [[nodiscard]] explicit operator bool() const { return budget_ != nullptr; }
        [[nodiscard]] std::uint64_t bytes() const { return bytes_; }
        // Gives the share back before the object goes away.
        void release();

    private:
        friend class memory_budget;
        reservation(memory_budget* budget, std::uint64_t bytes, bool input)
            : budget_(budget), bytes_(bytes), input_(input) {}
        memory_budget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
        bool input_ = false;
    };

    explicit memory_budget(std::uint64_t capacity) : capacity_(capacity) {}
    memory_budget(const memory_budget&) = delete;
    memory_budget& operator=(const memory_budget&) = delete;

    // Reserves `expected` bytes, at most the whole capacity (less the thread's input share):
    // waits until that fits beside every other reservation. Empty at once when `least` (what the
    // file cannot do without, such as its decoded pixels) does not fit in the capacity beside the
    // thread's input share, or when the calling thread holds a road's share and the bytes do
    // not fit now. An estimate above the capacity with a `least` below it runs the file alone,
    // holding the whole budget: estimates are upper bounds, often generous.
    [[nodiscard]] reservation reserve(std::uint64_t expected, std::uint64_t least);
    [[nodiscard]] reservation reserve(std::uint64_t bytes) { return reserve(bytes, bytes); }

    // Reserves a file's own bytes before they are read, on a thread that holds nothing yet:
    // waits until they fit; empty at once when they exceed the capacity (such a file is never
    // read). A thread that holds something is granted it only when it fits at once.
    [[nodiscard]] reservation reserve_input(std::uint64_t bytes);

    [[nodiscard]] std::uint64_t capacity() const { return capacity_; }
    [[nodiscard]] std::uint64_t in_use() const;

private:
    reservation grant(std::uint64_t bytes, bool input);
    reservation reserve_beside_input(std::uint64_t expected, std::uint64_t least, std::unique_lock<std::mutex>& lock);
    void give_back(std::uint64_t bytes, bool input);

    const std::uint64_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::uint64_t used_ = 0;
    std::uint64_t shares_ = 0;   // reservations counted in used_
    std::uint64_t blocked_ = 0;  // of them, input shares whose thread waits beside them
};

// The share of the machine's available memory the budget of a run may hand out; the rest is
// left for the process's own code, the allocator's slack and the libraries' small buffers,
// which no reservation counts.
inline constexpr std::uint64_t budget_share_numerator = 3;
inline constexpr std::uint64_t budget_share_denominator = 4;

// The run's budget: sized once, on first use, from the memory available then (see
// platform::available_memory). The one budget every road of the engine reserves from.
[[nodiscard]] memory_budget& pixel_memory_budget();
