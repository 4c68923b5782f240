// A fixed-length heap array of objects that are not plain bytes (records holding stores,
// thread handles). Memory comes from the C allocator like every other buffer of the encoder, so
// that a failed allocation is a status rather than an exception. The elements are
// default-constructed on creation and destroyed with the array. Owns its block; never copies.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "zopfli/status.h"

template <class T>
class object_array {
    static_assert(std::is_nothrow_default_constructible_v<T>);

public:
    object_array() = default;
    object_array(const object_array&) = delete;
    object_array& operator=(const object_array&) = delete;
    ~object_array() { reset(); }

    // Replaces the contents by `count` default-constructed elements.
    zopfli_status create(std::uint64_t count) {
        reset();
        if (count == 0) return zopfli_status::ok;
        if (count > SIZE_MAX / sizeof(T)) return zopfli_status::out_of_memory;
        void* block = std::malloc(static_cast<std::size_t>(count) * sizeof(T));
        if (block == nullptr) return zopfli_status::out_of_memory;
        data_ = static_cast<T*>(block);
        for (std::uint64_t i = 0; i < count; ++i) new (data_ + i) T();
        size_ = count;
        return zopfli_status::ok;
    }

    void reset() {
        for (std::uint64_t i = size_; i > 0; --i) data_[i - 1].~T();
        std::free(data_);
        data_ = nullptr;
        size_ = 0;
    }

    [[nodiscard]] std::uint64_t size() const { return size_; }
    T& operator[](std::uint64_t i) { return data_[i]; }
    const T& operator[](std::uint64_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }

private:
    T* data_ = nullptr;
    std::uint64_t size_ = 0;
};
