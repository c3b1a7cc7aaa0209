#pragma once
// Pictures made for the camera: output sizing, letterboxing and the idle
// card. Pure functions on immutable frames; any thread (the feeder thread
// letterboxes, start() draws the idle card on the UI thread).
#include "common/BgrFrame.h"

namespace qv {

// Integer part of v, raised to at least 4 and lowered to a multiple of 4
// (1280 -> 1280, 721 -> 720, 7 -> 4, 0 and negatives -> 4).
int snap4(double v);

// Where a w x h picture lands inside a W x H output: scaled by the smaller
// of W/w and H/h (enlarging too), sizes rounded half to even and at least 1,
// centred with any odd leftover going to the right or bottom bar.
struct LetterboxPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const LetterboxPlacement&) const = default;
};
LetterboxPlacement letterbox_placement(int w, int h, int width, int height);

// True when the frame has a positive size and a pixel buffer of at least
// width * height * 3 bytes.
bool frame_is_whole(const BgrFrame& f);

// A frame of exactly width x height: the frame itself when it already has
// that size (no copy), otherwise a new frame with black bars and the picture
// resized with area interpolation. Throws std::invalid_argument for a null
// or malformed frame (pixel buffer shorter than width * height * 3) or a
// non-positive output size.
BgrFramePtr letterbox_bgr(const BgrFramePtr& frame, int width, int height);

// The card sent while nothing is on Program: a dark background with the
// camera's name and a waiting line in anti-aliased Hershey simplex.
BgrFramePtr _make_idle_frame(int width, int height);

// Runs the image library's calls on the thread that makes them, without
// its thread pool. Its calls in this program are few and cheap (a frame of
// another size fitted once, the idle card, a placeholder), and its pool
// keeps a worker per core that spins waiting for work after every call:
// more CPU than the work itself, taken from the decode threads. Called once
// at start-up, before any other call into the library; any thread.
void run_image_library_on_calling_threads();

}  // namespace qv
