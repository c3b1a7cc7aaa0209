#pragma once
// The sizes at which the window shows previews, which the decode threads
// make them at: one size for every tile and one for the Program view. The
// window's layout pass writes them; every decode thread reads them when it
// makes a source's previews. Until the window says otherwise they are the
// layout's starting sizes (200 x 112 and 640 x 360).
//
// Threads: set on the UI thread, read on any thread; each size is stored
// and read whole.
#include <atomic>
#include <cstdint>

namespace qv {

struct PreviewSize {
    int width = 0;
    int height = 0;
    bool operator==(const PreviewSize&) const = default;
};

class PreviewSizes {
public:
    static constexpr PreviewSize DEFAULT_TILE{200, 112};
    static constexpr PreviewSize DEFAULT_PROGRAM_VIEW{640, 360};

    void set_tile(PreviewSize s) { _tile.store(pack(s)); }
    void set_program_view(PreviewSize s) { _program_view.store(pack(s)); }
    PreviewSize tile() const { return unpack(_tile.load()); }
    PreviewSize program_view() const { return unpack(_program_view.load()); }

private:
    static std::uint64_t pack(PreviewSize s) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(s.width)) << 32) |
               static_cast<std::uint32_t>(s.height);
    }
    static PreviewSize unpack(std::uint64_t v) {
        return {static_cast<int>(static_cast<std::uint32_t>(v >> 32)),
                static_cast<int>(static_cast<std::uint32_t>(v))};
    }

    std::atomic<std::uint64_t> _tile{pack(DEFAULT_TILE)};
    std::atomic<std::uint64_t> _program_view{pack(DEFAULT_PROGRAM_VIEW)};
};

struct PreviewPlacement {
    int nw = 0, nh = 0;  // size of the scaled picture
    int x0 = 0, y0 = 0;  // its top-left corner in the box
    bool operator==(const PreviewPlacement&) const = default;
};

// A w x h picture scaled to fit a tw x th box, centred; sizes truncate.
PreviewPlacement preview_placement(int w, int h, int tw, int th);

}  // namespace qv
