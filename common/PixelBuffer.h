#pragma once
// Byte storage for pictures. A std::vector value-initialises what it
// allocates, so a picture that a conversion is about to fill would be
// cleared first, one extra pass over every byte of every frame; with this
// allocator a vector's new bytes are left uninitialised unless a value is
// given (`PixelBytes(n, 0)` still clears). Otherwise it is a plain vector.
//
// Every block also has PIXEL_SLACK_BYTES of spare memory after its end:
// the scaler's SIMD writers store a few pixels past the last one of a row,
// which for the last row of a picture lands there instead of past the
// block.
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv {

inline constexpr std::size_t PIXEL_SLACK_BYTES = 256;

template <typename T>
class DefaultInitAllocator {
public:
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <typename U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        const std::size_t slack = (PIXEL_SLACK_BYTES + sizeof(T) - 1) / sizeof(T);
        if (n > std::allocator_traits<std::allocator<T>>::max_size(std::allocator<T>{}) - slack) {
            throw std::bad_array_new_length();
        }
        return std::allocator<T>{}.allocate(n + slack);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        std::allocator<T>{}.deallocate(p, n + (PIXEL_SLACK_BYTES + sizeof(T) - 1) / sizeof(T));
    }

    // `construct(p)` without arguments: default-initialise, which for
    // bytes means nothing is written.
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const DefaultInitAllocator&, const DefaultInitAllocator&) { return true; }
};

using PixelBytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// Tag for a picture whose every byte its maker writes.
struct ForOverwrite {
    explicit ForOverwrite() = default;
};
inline constexpr ForOverwrite FOR_OVERWRITE{};

}  // namespace qv
