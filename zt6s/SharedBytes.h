#pragma once
// An immutable run of bytes with shared ownership: a received payload is
// written once by the receiver thread and then passed, without copying, to
// the queues and on to the decode and microphone threads. Copies of a
// SharedBytes share the same bytes; nobody can change them once published.
// Any thread may read a SharedBytes it holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace qv {

class SharedBytes {
public:
    SharedBytes() = default;  // empty

    static SharedBytes copy_of(std::span<const std::uint8_t> bytes) { return concat(bytes, {}); }
    static SharedBytes copy_of(std::string_view text) {
        return copy_of({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    // The one copy the video queue makes: parameter sets in front of an
    // access unit after each synchronisation.
    static SharedBytes concat(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
        SharedBytes out;
        out._size = a.size() + b.size();
        if (out._size == 0) return out;
        auto block = std::make_shared_for_overwrite<std::uint8_t[]>(out._size);
        if (!a.empty()) std::memcpy(block.get(), a.data(), a.size());
        if (!b.empty()) std::memcpy(block.get() + a.size(), b.data(), b.size());
        out._data = std::move(block);
        return out;
    }

    const std::uint8_t* data() const { return _data.get(); }
    std::size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    std::span<const std::uint8_t> span() const { return {_data.get(), _size}; }
    const std::uint8_t* begin() const { return _data.get(); }
    const std::uint8_t* end() const { return _data.get() + _size; }
    std::uint8_t operator[](std::size_t i) const { return _data[i]; }
    // True when both share one block (no copy was made between them).
    bool same_block(const SharedBytes& other) const { return _data == other._data; }

    friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
        return a._size == b._size && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    friend class SharedBytesWriter;
    std::shared_ptr<const std::uint8_t[]> _data;
    std::size_t _size = 0;
};

// Fills a new block of `size` bytes (left uninitialised: the socket writes
// every byte) and then publishes it; after publish() the writer is empty.
// Used by one thread only.
class SharedBytesWriter {
public:
    explicit SharedBytesWriter(std::size_t size)
        : _block(size ? std::make_shared_for_overwrite<std::uint8_t[]>(size) : nullptr), _size(size) {}

    std::span<std::uint8_t> span() { return {_block.get(), _size}; }

    SharedBytes publish() && {
        SharedBytes out;
        out._data = std::move(_block);
        out._size = std::exchange(_size, 0);
        return out;
    }

private:
    std::shared_ptr<std::uint8_t[]> _block;
    std::size_t _size;
};

}  // namespace qv
