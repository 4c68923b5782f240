// Runs two or three independent pieces of work of one image as OpenMP parallel sections, or
// one after another when the image has one thread. The caller gives each section its own
// codec state, output and result slots; it reads the slots only after this returns, when every
// section has ended. The sections run in a team of three threads, one per section, whatever the
// runtime's default team size; the order in which they run never changes what they compute.
//
// A section must not let an exception escape (that would end the process): each catches its
// own and records it in its slot.
//
// libgomp hands work to its threads through synchronisation ThreadSanitizer cannot see, so in a
// ThreadSanitizer build the start and the join of the sections are announced to it explicitly;
// in every other build the announcements are absent and cost one test each.
#pragma once

extern "C" {
void __tsan_acquire(void* address) __attribute__((weak));
void __tsan_release(void* address) __attribute__((weak));
}

namespace section_detail {

inline void publish(void* fence) {
    if (__tsan_release != nullptr) __tsan_release(fence);
}
inline void observe(void* fence) {
    if (__tsan_acquire != nullptr) __tsan_acquire(fence);
}

}  // namespace section_detail

template <class First, class Second, class Third>
void run_sections(bool parallel, First&& first, Second&& second, Third&& third) {
    if (!parallel) {
        first();
        second();
        third();
        return;
    }
    char fence = 0;
    section_detail::publish(&fence);
    // A team of its own size: up to 32 file workers may be here at once, and the runtime's
    // default team (one thread per hardware thread each) would oversubscribe the machine.
#pragma omp parallel sections num_threads(3)
    {
#pragma omp section
        {
            section_detail::observe(&fence);
            first();
            section_detail::publish(&fence);
        }
#pragma omp section
        {
            section_detail::observe(&fence);
            second();
            section_detail::publish(&fence);
        }
#pragma omp section
        {
            section_detail::observe(&fence);
            third();
            section_detail::publish(&fence);
        }
    }
    section_detail::observe(&fence);
}

template <class First, class Second>
void run_sections(bool parallel, First&& first, Second&& second) {
    run_sections(parallel, first, second, [] {});
}
