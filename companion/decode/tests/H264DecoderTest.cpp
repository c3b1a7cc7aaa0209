#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "companion/decode/AccessUnitSplitter.h"
#include "companion/decode/H264Decoder.h"
#include "testsupport/RunToEnd.h"
#include "testsupport/TempDir.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::TempDir;

// The name also becomes the stem of the files in the test's directory, so two recipes in one test
// need different names, or the second overwrites the first one's stream.
struct StreamRecipe {
    std::string name;
    int width = 640;
    int height = 360;
    int frames = 10;
    int gop = 30;
    std::string pix_fmt = "yuv420p";
    std::vector<std::string> encoder_extra = {};  // e.g. colour tags
};

// Found by GoogleTest through the argument's namespace; a failing parameterized test then shows
// the recipe's name.
void PrintTo(const StreamRecipe& recipe, std::ostream* os) { *os << recipe.name; }

// An encoded stream cut into access units, and ffmpeg's own BGR24 pictures
// of it as the reference.
struct Stream {
    StreamRecipe recipe;
    Bytes h264;
    // Views into h264. Moving a Stream keeps them valid, because the vector's buffer moves along;
    // the spans of a copy would still point into the original.
    std::vector<std::span<const std::uint8_t>> units;
    Bytes reference;
    // The cast comes first so that the product is formed in size_t; 640x360 gives 691200 bytes.
    std::size_t frame_bytes() const { return static_cast<std::size_t>(recipe.width) * recipe.height * 3; }
    const std::uint8_t* reference_frame(std::size_t i) const { return reference.data() + i * frame_bytes(); }
};

// The encoder runs with 4 threads of its own, so that pictures come in
// several slices, as slice threads in the decoder expect.
Stream make_stream(const TempDir& dir, const StreamRecipe& recipe) {
    Stream s;
    s.recipe = recipe;
    const auto h264_path = dir.path() / (recipe.name + ".h264");
    const auto bgr_path = dir.path() / (recipe.name + ".bgr");
    const auto log = dir.path() / (recipe.name + ".log");
    // zerolatency and no B-frames keep decoding order equal to display order, so a picture can
    // come out of the call that fed its unit. -g sets the distance between key pictures: with a
    // gop of 15, units 0, 15 and 30 are keys.
    std::vector<std::string> enc = {
        test::ffmpeg_tool(),
        "-hide_banner",
        "-nostdin",
        "-loglevel",
        "error",
        "-f",
        "lavfi",
        "-i",
        "testsrc=size=" + std::to_string(recipe.width) + "x" + std::to_string(recipe.height) + ":rate=30",
        "-frames:v",
        std::to_string(recipe.frames),
        "-c:v",
        "libx264",
        "-preset",
        "ultrafast",
        "-tune",
        "zerolatency",
        "-bf",
        "0",
        "-g",
        std::to_string(recipe.gop),
        "-threads",
        "4",
        "-pix_fmt",
        recipe.pix_fmt};
    // ffmpeg applies output options to the file named after them, so the recipe's extras have to
    // go in before the output path.
    enc.insert(enc.end(), recipe.encoder_extra.begin(), recipe.encoder_extra.end());
    enc.insert(enc.end(), {"-f", "h264", "-y", h264_path.string()});
    const auto encoded = test::run_to_end(enc, log);
    // EXPECT and not ASSERT, here and below: an ASSERT returns without a value, which a function
    // returning a Stream cannot do. After a failure the function runs on, so tests that index
    // units should check their number first.
    EXPECT_TRUE(encoded.ok) << encoded.message;

    const auto decoded =
        test::run_to_end({test::ffmpeg_tool(), "-hide_banner", "-nostdin", "-loglevel", "error", "-threads",
                          "2", "-thread_type", "slice", "-flags", "low_delay", "-i", h264_path.string(), "-f",
                          "rawvideo", "-pix_fmt", "bgr24", "-y", bgr_path.string()},
                         log);
    EXPECT_TRUE(decoded.ok) << decoded.message;

    s.h264 = test::read_file(h264_path);
    s.units = split_access_units(s.h264);
    s.reference = test::read_file(bgr_path);
    EXPECT_EQ(s.units.size(), static_cast<std::size_t>(recipe.frames)) << recipe.name;
    // Together with the unit count this secures the pairing by index: one picture of the recipe's
    // exact size for each unit.
    EXPECT_EQ(s.reference.size(), s.frame_bytes() * recipe.frames) << recipe.name;
    return s;
}

struct Nal {
    std::span<const std::uint8_t> bytes;  // start code included
    int type;
};

// Finds the three-byte pattern 0 0 1. Of a four-byte start code the first zero therefore stays at
// the end of the NAL before it, or is dropped ahead of the first one; Annex B allows either form.
// The bytes 0 0 0 1 0x67 give a start at 1 and type 0x67 & 0x1f = 7.
std::vector<Nal> nal_units(std::span<const std::uint8_t> unit) {
    std::vector<std::size_t> starts;
    // The bound leaves room for the header byte behind the pattern, which is read below; a start
    // code at the very end of the unit is no NAL here.
    for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) starts.push_back(i);
    }
    std::vector<Nal> nals;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : unit.size();
        nals.push_back({unit.subspan(starts[k], end - starts[k]), unit[starts[k] + 3] & 0x1f});
    }
    return nals;
}

// Splits a unit in two by calling it once with true and once with false: types 7 and 8 (sequence
// and picture parameter sets) go to one side, the rest, SEI and slices alike, to the other. The
// order within a side is kept.
Bytes only_nals(std::span<const std::uint8_t> unit, bool parameter_sets) {
    Bytes out;
    for (const Nal& n : nal_units(unit)) {
        const bool is_ps = n.type == 7 || n.type == 8;
        if (is_ps == parameter_sets) out.insert(out.end(), n.bytes.begin(), n.bytes.end());
    }
    return out;
}

// The unit's own parameter sets are taken out first, so the result carries the given ones once, in
// front, where a fresh decoder needs them.
Bytes with_config(const Bytes& config, std::span<const std::uint8_t> unit) {
    Bytes out = config;
    const Bytes rest = only_nals(unit, false);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Largest difference of any sample, and how many samples differ by more
// than 2 (scalers may round differently; a wrong picture differs widely).
struct Difference {
    int max = 0;
    std::size_t over_two = 0;
};

// Walks the frame's length and reads as many bytes of the reference, so sizes must have been
// compared before. A sample of 103 against 100 counts in over_two and raises max to 3.
Difference compare(const BgrFrame& frame, const std::uint8_t* reference) {
    Difference d;
    for (std::size_t i = 0; i < frame.data.size(); ++i) {
        const int diff = std::abs(int(frame.data[i]) - int(reference[i]));
        d.max = std::max(d.max, diff);
        if (diff > 2) ++d.over_two;
    }
    return d;
}

// The sizes are asserted first because compare() would otherwise read out of step or past the
// reference. An ASSERT here leaves this helper, not the calling test.
void expect_matches(const BgrFramePtr& frame, const Stream& s, std::size_t index) {
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, s.recipe.width);
    ASSERT_EQ(frame->height, s.recipe.height);
    ASSERT_EQ(frame->stride(), static_cast<std::size_t>(s.recipe.width) * 3);
    ASSERT_EQ(frame->data.size(), s.frame_bytes());
    const Difference d = compare(*frame, s.reference_frame(index));
    // The count below is the tighter limit: a single byte 3 off passes here and fails there. The
    // maximum is there to tell how far a wrong picture is off.
    EXPECT_LE(d.max, 3) << s.recipe.name << " frame " << index;
    EXPECT_EQ(d.over_two, 0u) << s.recipe.name << " frame " << index;
}

// Feeds units [first, last) and expects each to give its own picture in the
// same call, equal to the reference picture of that index.
void decode_and_check(H264Decoder& dec, const Stream& s, std::size_t first, std::size_t last) {
    // Unless `first` is a key unit, the decoder must already have taken the units before it: a P
    // picture is built on the pictures decoded earlier.
    for (std::size_t i = first; i < last; ++i) {
        const DecodeResult r = dec.decode(s.units[i].data(), s.units[i].size());
        ASSERT_TRUE(r.ok) << s.recipe.name << " unit " << i << ": " << r.message;
        ASSERT_EQ(r.pictures, 1) << s.recipe.name << " unit " << i;
        ASSERT_TRUE(dec.has_picture());
        EXPECT_EQ(dec.width(), s.recipe.width);
        EXPECT_EQ(dec.height(), s.recipe.height);
        const BgrResult bgr = dec.to_bgr();
        ASSERT_TRUE(bgr.ok) << bgr.message;
        expect_matches(bgr.frame, s, i);
    }
}

class H264DecoderTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(H264DecoderTest, EveryUnitGivesItsPictureAtOnceMatchingFfmpeg) {
    const Stream s = make_stream(dir, {.name = "main", .frames = 45, .gop = 15});
    ASSERT_EQ(s.units.size(), 45u);

    H264Decoder dec;
    ASSERT_TRUE(dec.reset().ok);
    const DecoderSettings settings = dec.settings();
    // The decoder may refuse threads and still open, so a successful reset() alone would not show
    // that both are in use.
    EXPECT_EQ(settings.thread_count, 2);
    EXPECT_TRUE(settings.slice_threads);
    EXPECT_TRUE(settings.low_delay);

    // The first frame must stay as published while later ones are made.
    ASSERT_TRUE(dec.decode(s.units[0].data(), s.units[0].size()).ok);
    const BgrResult first = dec.to_bgr();
    ASSERT_TRUE(first.ok);
    decode_and_check(dec, s, 1, s.units.size());
    // By now 44 more pictures have gone through the same decoder; a frame buffer used again would
    // hold one of those.
    expect_matches(first.frame, s, 0);
}

TEST_F(H264DecoderTest, UnconvertedUnitsStillKeepTheReferenceChain) {
    const Stream s = make_stream(dir, {.name = "throttle", .frames = 20, .gop = 30});
    H264Decoder dec;
    ASSERT_TRUE(dec.reset().ok);
    for (std::size_t i = 0; i < s.units.size(); ++i) {
        const DecodeResult r = dec.decode(s.units[i].data(), s.units[i].size());
        ASSERT_TRUE(r.ok) << r.message;
        ASSERT_EQ(r.pictures, 1);
        // Units 0, 3, 6 and so on up to 18 are converted and the rest let go. Releasing drops this
        // object's hold on the picture, not the codec's reference, so the next converted picture
        // must still match.
        if (i % 3 != 0) {
            dec.release_picture();
            EXPECT_FALSE(dec.has_picture());
            continue;
        }
        const BgrResult bgr = dec.to_bgr();
        ASSERT_TRUE(bgr.ok) << bgr.message;
        expect_matches(bgr.frame, s, i);
    }
}

class H264DecoderSizes : public ::testing::TestWithParam<StreamRecipe> {
protected:
    TempDir dir;
};

TEST_P(H264DecoderSizes, DecodesAndConvertsAtThePictureSize) {
    const Stream s = make_stream(dir, GetParam());
    ASSERT_EQ(s.units.size(), static_cast<std::size_t>(GetParam().frames));
    H264Decoder dec;
    ASSERT_TRUE(dec.reset().ok);
    decode_and_check(dec, s, 0, s.units.size());
}

// H.264 codes whole blocks of 16x16 and crops: 426x242 is coded as 432x256, so sizes off the grid
// test that just the visible part is converted. The odd size needs 4:4:4, as 4:2:0 chroma halves
// both sides. The last two recipes change the range and the colour matrix, which a conversion with
// fixed coefficients would get wrong.
INSTANTIATE_TEST_SUITE_P(
    Streams, H264DecoderSizes,
    ::testing::Values(
        StreamRecipe{.name = "hd720", .width = 1280, .height = 720, .frames = 6},
        StreamRecipe{.name = "portrait", .width = 720, .height = 1280, .frames = 6},
        StreamRecipe{.name = "hd1080", .width = 1920, .height = 1080, .frames = 4},
        StreamRecipe{.name = "portrait_qhd", .width = 540, .height = 960, .frames = 6},
        // 1080 is a multiple of 8 but not of 16: the scaler's overrun case.
        StreamRecipe{.name = "portrait_1080", .width = 1080, .height = 1920, .frames = 3},
        StreamRecipe{.name = "width_not_multiple_of_8", .width = 330, .height = 186, .frames = 6},
        StreamRecipe{.name = "not_multiple_of_16", .width = 426, .height = 242, .frames = 6},
        StreamRecipe{.name = "tiny", .width = 34, .height = 18, .frames = 6},
        StreamRecipe{.name = "odd_444", .width = 321, .height = 181, .frames = 6, .pix_fmt = "yuv444p"},
        StreamRecipe{.name = "full_range", .frames = 6, .pix_fmt = "yuvj420p"},
        StreamRecipe{
            .name = "bt709",
            .frames = 6,
            .encoder_extra = {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"}}),
    [](const auto& info) { return info.param.name; });

// A unit whose every slice header is broken cannot be decoded; the fresh
// context that follows (no low-delay flag, as after any failure) refuses
// units until the next key unit with the parameter sets in front, and from
// there gives every picture at once again.
TEST_F(H264DecoderTest, DamagedUnitFailsAndAFreshDecoderResumesAtTheNextKeyUnit) {
    const Stream s = make_stream(dir, {.name = "damage", .frames = 30, .gop = 15});
    // Kept from unit 0 for the restart further down, where a new context knows no parameter sets.
    const Bytes config = only_nals(s.units[0], true);
    ASSERT_FALSE(config.empty());

    Bytes damaged(s.units[5].begin(), s.units[5].end());
    int slices = 0;
    for (const Nal& n : nal_units(s.units[5])) {
        // Types 1 and 5 are the slices of ordinary and of key pictures; SEI and the like stay
        // intact.
        if (n.type != 1 && n.type != 5) continue;
        ++slices;
        // first_mb_in_slice 0, slice_type P, pic_parameter_set_id 200.
        const std::size_t at = static_cast<std::size_t>(n.bytes.data() - s.units[5].data()) + 4;
        // `at` skips the three-byte start code and the header byte, so it is the first byte of the
        // slice header; three bytes from there on are overwritten.
        ASSERT_LT(at + 3, damaged.size());
        // Read as Exp-Golomb codes, the bits are 1, then 1, then seven zeros, a one and 1001001:
        // that is 0, 0 and 127 + 73 = 200. The id is within the legal range but names no parameter
        // set of this stream, so no slice can be started.
        damaged[at] = 0xc0;
        damaged[at + 1] = 0x64;
        damaged[at + 2] = 0xff;
    }
    // Without a slice found the unit would be undamaged and the failure expected below would mean
    // nothing.
    ASSERT_GT(slices, 0);

    H264Decoder dec;
    ASSERT_TRUE(dec.reset().ok);
    decode_and_check(dec, s, 0, 5);
    const DecodeResult bad = dec.decode(damaged.data(), damaged.size());
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(bad.message.empty());
    EXPECT_EQ(bad.pictures, 0);

    ASSERT_TRUE(dec.reset(false).ok);
    EXPECT_FALSE(dec.settings().low_delay);
    EXPECT_TRUE(dec.settings().slice_threads);
    EXPECT_FALSE(dec.has_picture());
    // Units 6 to 14 are P pictures. The new context has neither parameter sets nor earlier
    // pictures, so it must report failure and not put out a grey or patched picture.
    for (std::size_t i = 6; i < 15; ++i) {
        EXPECT_FALSE(dec.decode(s.units[i].data(), s.units[i].size()).ok) << "unit " << i;
    }
    const Bytes key = with_config(config, s.units[15]);
    const DecodeResult resumed = dec.decode(key.data(), key.size());
    ASSERT_TRUE(resumed.ok) << resumed.message;
    ASSERT_EQ(resumed.pictures, 1);
    expect_matches(dec.to_bgr().frame, s, 15);
    // decode_and_check() asks for one picture per call, which also shows that leaving out the
    // low-delay flag has not brought a delay.
    decode_and_check(dec, s, 16, s.units.size());
}

TEST_F(H264DecoderTest, PicturesLargerThan4KAreRefusedUndecodedAndTheNextStreamGoesOn) {
    struct Row {
        int width, height;
        bool allowed;
    };
    // Beyond a side of 4096, or beyond 4096x2160 pixels in all.
    const Row rows[] = {
        {4112, 16, false}, {16, 4112, false}, {4096, 2176, false}, {4096, 16, true}, {2160, 4096, true}};
    // Sides are multiples of 16, so nothing is cropped and the claimed size is the encoded one.
    // 4096x2176 has two allowed sides but 8912896 pixels, over the limit of 8847360; 2160x4096
    // hits that limit exactly and passes.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        EXPECT_EQ(H264Decoder::picture_size_allowed(row.width, row.height), row.allowed);
        const Stream big =
            make_stream(dir, {.name = "size" + std::to_string(row.width) + "x" + std::to_string(row.height),
                              .width = row.width,
                              .height = row.height,
                              .frames = 2});
        H264Decoder dec;
        ASSERT_TRUE(dec.reset().ok);
        // The first unit is enough: it carries the sequence parameter set that states the size.
        const DecodeResult r = dec.decode(big.units[0].data(), big.units[0].size());
        EXPECT_EQ(r.ok, row.allowed) << r.message;
        EXPECT_EQ(r.too_large, !row.allowed);
        if (!row.allowed) {
            EXPECT_EQ(r.pictures, 0);
            EXPECT_FALSE(dec.has_picture());
            EXPECT_EQ(r.claimed_width, row.width);
            EXPECT_EQ(r.claimed_height, row.height);
            // The same decoder takes a stream of an allowed size next.
            const Stream ok = make_stream(dir, {.name = "after" + std::to_string(row.width), .frames = 3});
            // No reset() in between: a refused unit was only parsed, so the context is expected to
            // take the next key unit as if nothing had come before.
            decode_and_check(dec, ok, 0, ok.units.size());
        }
    }
}

TEST_F(H264DecoderTest, ParameterSetsAloneAreTakenWithoutAPicture) {
    const Stream s = make_stream(dir, {.name = "config_alone", .frames = 4});
    const Bytes config = only_nals(s.units[0], true);
    const Bytes key = only_nals(s.units[0], false);
    ASSERT_FALSE(config.empty());

    H264Decoder dec;
    ASSERT_TRUE(dec.reset().ok);
    // A unit without slices is a success with no picture, so callers must look at `pictures` or
    // has_picture() and not at ok alone.
    const DecodeResult r = dec.decode(config.data(), config.size());
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.pictures, 0);
    EXPECT_FALSE(dec.has_picture());
    EXPECT_FALSE(dec.to_bgr().ok);

    // The key picture comes without its parameter sets here; it decodes because the context has
    // kept those from the call before.
    const DecodeResult k = dec.decode(key.data(), key.size());
    ASSERT_TRUE(k.ok) << k.message;
    ASSERT_EQ(k.pictures, 1);
    expect_matches(dec.to_bgr().frame, s, 0);
    decode_and_check(dec, s, 1, s.units.size());
}

TEST_F(H264DecoderTest, SizeChangeInTheStreamMakesFramesOfTheNewSize) {
    const Stream a = make_stream(dir, {.name = "before", .width = 640, .height = 360, .frames = 4});
    const Stream b = make_stream(dir, {.name = "after", .width = 360, .height = 640, .frames = 4});
    H264Decoder dec;
    ASSERT_TRUE(dec.reset().ok);
    decode_and_check(dec, a, 0, a.units.size());
    decode_and_check(dec, b, 0, b.units.size());
    // Back to the first size, again without a reset: unit 0 is a key unit with its own parameter
    // sets, so a stream can be entered anew there.
    decode_and_check(dec, a, 0, 2);
}

// ---- fitted pictures: the camera's and the previews' -------------------------

// ffmpeg's own picture of `s` scaled to w x h with the area filter, BGR24.
Bytes area_scaled_reference(const TempDir& dir, const Stream& s, int w, int h, const std::string& tag,
                            const std::string& flags = "area") {
    const auto in = dir.path() / (s.recipe.name + ".h264");
    const auto out = dir.path() / (s.recipe.name + "-" + tag + ".bgr");
    const auto r = test::run_to_end(
        {test::ffmpeg_tool(), "-hide_banner", "-nostdin", "-loglevel", "error", "-i", in.string(), "-vf",
         "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=" + flags, "-f", "rawvideo",
         "-pix_fmt", "bgr24", "-y", out.string()},
        dir.path() / "scale.log");
    EXPECT_TRUE(r.ok) << r.message;
    return test::read_file(out);
}

struct FitCase {
    const char* name;
    int stream_w, stream_h;
    // Written as canvas width and height, then x, y, width and height of the rectangle. For a
    // 720x1280 picture in 1280x720 the height fits at 720, the width is 720 * 720 / 1280 = 405,
    // and x is (1280 - 405) / 2, cut down to 437.
    PictureFit fit;
    const char* pix_fmt = "yuv420p";
};

// Fits of every shape: the camera's 1080p -> 720p without bars (also from a
// full-range picture, whose range the two passes must keep), portrait
// and wide pictures with bars on either side, a rectangle at the canvas's
// right and bottom edge (the scaler's writers reach past it), widths that
// are no multiple of 16, the picture's own size, a single pixel.
const FitCase FIT_CASES[] = {
    {"camera_1080p", 1920, 1080, {1280, 720, 0, 0, 1280, 720}},
    {"camera_1080p_full_range", 1920, 1080, {1280, 720, 0, 0, 1280, 720}, "yuvj420p"},
    {"camera_portrait", 720, 1280, {1280, 720, 437, 0, 405, 720}},
    {"camera_wide", 1280, 576, {1280, 720, 0, 72, 1280, 576}},
    {"tile", 1280, 720, {200, 112, 0, 0, 199, 112}},
    {"tile_edge", 640, 360, {209, 160, 0, 21, 209, 117}},
    {"odd_right_edge", 330, 186, {101, 61, 30, 60, 71, 1}},
    {"own_size", 426, 242, {426, 242, 0, 0, 426, 242}},
    {"own_size_in_canvas", 330, 186, {340, 200, 5, 7, 330, 186}},
    {"one_pixel", 64, 36, {1, 1, 0, 0, 1, 1}},
};

class H264DecoderFits : public ::testing::TestWithParam<FitCase> {
protected:
    TempDir dir;
};

TEST_P(H264DecoderFits, PictureInItsRectangleAsTheToolScalesItBarsAroundIt) {
    const FitCase& c = GetParam();
    const Stream s = make_stream(
        dir, {.name = c.name, .width = c.stream_w, .height = c.stream_h, .frames = 3, .pix_fmt = c.pix_fmt});
    const PictureFit& f = c.fit;
    // The camera's picture is the tool's area scaling; a preview keeps its
    // colour per pixel, as the tool's does with full_chroma_int: against
    // the camera's reference it is up to 117 off at the pattern's colour
    // edges, which the plain filter smears over two pixels.
    const Bytes ref = area_scaled_reference(dir, s, f.width, f.height, "fit");
    const Bytes pref =
        area_scaled_reference(dir, s, f.width, f.height, "fit-preview", "area+full_chroma_int");
    const std::size_t ref_frame = static_cast<std::size_t>(f.width) * f.height * 3;
    ASSERT_EQ(ref.size(), ref_frame * 3);
    ASSERT_EQ(pref.size(), ref.size());
    const std::array<std::uint8_t, 3> bar = {20, 16, 14};

    H264Decoder dec;
    ASSERT_TRUE(dec.reset().ok);
    for (std::size_t i = 0; i < s.units.size(); ++i) {
        ASSERT_TRUE(dec.decode(s.units[i].data(), s.units[i].size()).ok);
        const BgrResult cam = dec.to_bgr(f);
        const PreviewResult pre = dec.to_preview(f, bar);
        ASSERT_TRUE(cam.ok) << cam.message;
        ASSERT_TRUE(pre.ok) << pre.message;
        ASSERT_EQ(cam.frame->width, f.canvas_width);
        ASSERT_EQ(cam.frame->height, f.canvas_height);
        ASSERT_EQ(cam.frame->data.size(), static_cast<std::size_t>(f.canvas_width) * f.canvas_height * 3);
        ASSERT_EQ(pre.frame->width, f.canvas_width);
        ASSERT_EQ(pre.frame->height, f.canvas_height);
        ASSERT_EQ(pre.frame->data.size(), static_cast<std::size_t>(f.canvas_width) * f.canvas_height * 4);
        int worst_cam = 0, worst_pre = 0, bad_bars = 0, bad_alpha = 0;
        std::size_t compared = 0, cam_off = 0, pre_off = 0;  // bytes more than 1 off the tool's
        for (int y = 0; y < f.canvas_height; ++y) {
            for (int x = 0; x < f.canvas_width; ++x) {
                const std::uint8_t* cp = cam.frame->row(y) + x * 3;
                const std::uint8_t* pp = pre.frame->row(y) + x * 4;
                bad_alpha += pp[3] != 255;
                const bool inside = x >= f.x && x < f.x + f.width && y >= f.y && y < f.y + f.height;
                if (!inside) {
                    for (int k = 0; k < 3; ++k) bad_bars += cp[k] != 0 || pp[k] != bar[k];
                    continue;
                }
                const std::uint8_t* rp = ref.data() + ref_frame * i +
                                         (static_cast<std::size_t>(y - f.y) * f.width + (x - f.x)) * 3;
                for (int k = 0; k < 3; ++k) {
                    const int cam_diff = std::abs(int(cp[k]) - int(rp[k]));
                    const std::uint8_t* qp = pref.data() + (rp - ref.data());
                    const int pre_diff = std::abs(int(pp[k]) - int(qp[k]));
                    worst_cam = std::max(worst_cam, cam_diff);
                    worst_pre = std::max(worst_pre, pre_diff);
                    cam_off += cam_diff > 1;
                    pre_off += pre_diff > 1;
                    ++compared;
                }
            }
        }
        EXPECT_EQ(bad_bars, 0) << "frame " << i;
        EXPECT_EQ(bad_alpha, 0) << "frame " << i;
        // A downscale into whole steps of 16 pixels (the camera's 1080p fit)
        // goes through 4:2:2 at the output size, and a preview's downscale
        // through 4:4:4, which rounds once more than the tool's single
        // pass: a few bytes in a thousand come out 2 to 4 off (in a picture
        // of one row, a share of so few bytes: up to 8 of them). Colour or
        // range gone wrong moves far more, and further.
        const std::size_t allowed_off = std::max<std::size_t>(compared / 100, 8);
        EXPECT_LE(worst_cam, 4) << "frame " << i;
        EXPECT_LE(worst_pre, 4) << "frame " << i;
        EXPECT_LE(cam_off, allowed_off) << "frame " << i;
        EXPECT_LE(pre_off, allowed_off) << "frame " << i;
    }
}

// The generator wants a std::string, and the case holds a plain char pointer.
INSTANTIATE_TEST_SUITE_P(Fits, H264DecoderFits, ::testing::ValuesIn(FIT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(H264DecoderTest, FitsOutsideTheCanvasAndConversionsWithoutAPictureAreRefused) {
    const Stream s = make_stream(dir, {.name = "bad_fits", .frames = 1});
    H264Decoder dec;
    ASSERT_TRUE(dec.reset().ok);
    EXPECT_FALSE(dec.to_preview({200, 112, 0, 0, 199, 112}, {0, 0, 0}).ok);  // no picture yet
    ASSERT_TRUE(dec.decode(s.units[0].data(), s.units[0].size()).ok);
    // In turn: right edge at 2 + 199 = 201 of 200, a negative y, no width, an empty canvas, and a
    // bottom edge at 1 + 112 = 113 of 112.
    for (const PictureFit& f : {PictureFit{200, 112, 2, 0, 199, 112}, PictureFit{200, 112, 0, -1, 199, 112},
                                PictureFit{200, 112, 0, 0, 0, 112}, PictureFit{0, 0, 0, 0, 0, 0},
                                PictureFit{200, 112, 0, 1, 200, 112}}) {
        EXPECT_FALSE(dec.to_bgr(f).ok);
        EXPECT_FALSE(dec.to_preview(f, {0, 0, 0}).ok);
    }
    // The counterpart: 1 + 199 = 200 touches the right edge exactly and is allowed, so the limit
    // is not one too strict.
    EXPECT_TRUE(dec.to_bgr({200, 112, 1, 0, 199, 112}).ok);
}

TEST_F(H264DecoderTest, ScalersAreKeptPerOutputAndTheOldestMakesRoom) {
    const Stream s = make_stream(dir, {.name = "scalers", .frames = 2});
    H264Decoder dec;
    ASSERT_TRUE(dec.reset().ok);
    ASSERT_TRUE(dec.decode(s.units[0].data(), s.units[0].size()).ok);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(dec.to_bgr({1280, 720, 0, 0, 1280, 720}).ok);
        ASSERT_TRUE(dec.to_preview({200, 112, 0, 0, 199, 112}, {0, 0, 0}).ok);
    }
    EXPECT_EQ(dec.scaler_count(), 3u);  // the camera's picture in one pass, the preview's in two
    // A window being resized asks for a new tile size on every layout pass.
    for (int w = 160; w < 200; ++w) ASSERT_TRUE(dec.to_preview({w, 90, 0, 0, w, 90}, {0, 0, 0}).ok);
    EXPECT_EQ(dec.scaler_count(), H264Decoder::MAX_SCALERS);
}

TEST_F(H264DecoderTest, RefusesWorkWithoutAContextOrAPicture) {
    H264Decoder dec;
    EXPECT_FALSE(dec.is_open());
    // Shaped like the start of a key slice, so the refusal comes from the missing context and not
    // from empty input.
    const std::uint8_t unit[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    EXPECT_FALSE(dec.decode(unit, sizeof unit).ok);
    EXPECT_FALSE(dec.to_bgr().ok);
    EXPECT_EQ(dec.width(), 0);
    EXPECT_EQ(dec.height(), 0);

    ASSERT_TRUE(dec.reset().ok);
    // With a context open, an empty unit is no error; it just completes no picture.
    EXPECT_TRUE(dec.decode(nullptr, 0).ok);
    EXPECT_FALSE(dec.has_picture());
    const BgrResult none = dec.to_bgr();
    EXPECT_FALSE(none.ok);
    // A failed conversion must leave the pointer null, so a caller that tests the frame instead of
    // ok is not misled.
    EXPECT_FALSE(none.frame);
}

}  // namespace
}  // namespace qv
