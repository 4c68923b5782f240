// An append-only heap array of plain elements for lists whose length is not known up front
// (split points, per-sub-block statistics). Capacity doubles, so appends cost amortised O(1);
// a failed allocation is a status and leaves the list as it was. Owns its block; moves, never
// copies.
#pragma once

#include <cstdint>

#include "zopfli/heap_array.h"
#include "zopfli/status.h"

template <class T>
struct growable_array {
    heap_array<T> items;
    std::uint64_t count = 0;  // elements in use; items may hold more room

    zopfli_status push(const T& value) {
        if (count == items.size()) {
            if (count > UINT64_MAX / 2) return zopfli_status::out_of_memory;
            if (!items.resize(count == 0 ? 1 : count * 2)) return zopfli_status::out_of_memory;
        }
        items[count++] = value;
        return zopfli_status::ok;
    }

    T& operator[](std::uint64_t i) { return items[i]; }
    const T& operator[](std::uint64_t i) const { return items[i]; }
};
