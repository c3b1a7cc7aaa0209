/*
 * Tests the simulator's picture and sound sources without a network. TestPattern draws an I420
 * frame from a frame number and a time, H264Encoder turns frames into Annex B access units, and
 * TestDecoder turns those back into pictures, so the stream is judged by what a decoder gets out
 * of it. Sound is checked on the raw bytes of ToneGenerator. Encoder and decoder carry state from
 * call to call, so frames go in order to one instance per stream.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tools/phone_sim/H264Encoder.h"
#include "tools/phone_sim/PhoneLike.h"
#include "tools/phone_sim/SimWire.h"
#include "tools/phone_sim/TestPattern.h"
#include "tools/phone_sim/ToneGenerator.h"
#include "tools/phone_sim/tests/TestDecoder.h"

namespace qv::sim {
namespace {

TEST(TestPattern, MovesAndShowsTheCaption) {
    TestPattern pattern(320, 240, "Cam A");
    I420Frame a(320, 240), b(320, 240), c(320, 240);
    pattern.render(0, 0, a);
    pattern.render(1, 33, b);
    // Goes back to frame 0 after frame 1: a pattern that kept state between calls would draw
    // something else here.
    pattern.render(0, 0, c);
    EXPECT_NE(a.data, b.data);  // bars, block and counter move
    EXPECT_EQ(a.data, c.data);  // the same frame draws the same picture

    TestPattern other(320, 240, "Cam B");
    // c still equals a at this point, so the check below also fails if render leaves its target
    // untouched.
    other.render(0, 0, c);
    EXPECT_NE(a.data, c.data);  // the name is drawn
}

TEST(TestPattern, NoisePanelIsFreshGrainInEveryFrameAndOnlyThere) {
    const int w = 320, h = 240;
    TestPattern plain(w, h, "Cam A"), noisy(w, h, "Cam A", true);
    I420Frame p0(w, h), n0(w, h), n0_again(w, h), n1(w, h);
    plain.render(0, 0, p0);
    noisy.render(0, 0, n0);
    noisy.render(0, 0, n0_again);
    noisy.render(1, 33, n1);
    EXPECT_EQ(n0.data, n0_again.data);  // still the same picture for the same frame

    // Where the two patterns differ: only inside the panel (right half,
    // rows 1/8 to 7/8), and there almost everywhere, in luma and chroma.
    auto luma = [&](const I420Frame& f, int x, int y) { return f.y()[static_cast<std::size_t>(y) * w + x]; };
    int inside = 0, inside_differs = 0, outside_differs = 0, moved = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // At 320x240 the panel spans x 160 to 299 and y 30 to 209, which is 140 * 180 = 25200
            // pixels; nine tenths of them are 22680. The slack allows for grain that happens to
            // hit the same value.
            const bool in_panel = x >= w / 2 && x < w * 15 / 16 && y >= h / 8 && y < h * 7 / 8;
            const bool differs = luma(p0, x, y) != luma(n0, x, y);
            if (in_panel) {
                ++inside;
                inside_differs += differs;
                moved += luma(n0, x, y) != luma(n1, x, y);
            } else {
                outside_differs += differs;
            }
        }
    }
    EXPECT_EQ(outside_differs, 0);
    EXPECT_GT(inside_differs, inside * 9 / 10);
    EXPECT_GT(moved, inside * 9 / 10);  // the grain is new in the next frame
    // The U plane has half the width and height: its row 60 starts at byte 60 * 160 = 9600 and
    // belongs to luma row 120, mid-panel. Columns w / 4 to w / 2 are its right half.
    const std::size_t chroma_row = static_cast<std::size_t>(h / 4) * (w / 2);
    EXPECT_NE(std::vector<std::uint8_t>(n0.u() + chroma_row + w / 4, n0.u() + chroma_row + w / 2),
              std::vector<std::uint8_t>(n1.u() + chroma_row + w / 4, n1.u() + chroma_row + w / 2));
}

TEST(H264Encoder, EncodesDecodablePicturesWithIdrOnRequest) {
    // A group length of 1000 is far beyond the 12 frames sent, so the second IDR can only come
    // from force_idr.
    auto opened = H264Encoder::open({320, 240, 30, 1000, 0, 1});
    ASSERT_TRUE(opened.ok) << opened.message;
    H264Encoder& enc = *opened.encoder;
    TestPattern pattern(320, 240, "Cam A");
    I420Frame picture(320, 240);
    test::TestDecoder dec;
    ASSERT_TRUE(dec.ok());

    std::vector<bool> keys;
    std::vector<test::DecodedPicture> decoded;
    for (int i = 0; i < 12; ++i) {
        pattern.render(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(i) * 33, picture);
        const EncodeResult r = enc.encode(picture, i, /*force_idr=*/i == 7);
        ASSERT_TRUE(r.ok) << r.message;
        ASSERT_EQ(r.pictures.size(), 1u) << "zerolatency gives one picture per input at once";
        const EncodedPicture& p = r.pictures[0];
        const SplitAccessUnit split = split_parameter_sets(p.annexb);
        keys.push_back(p.key);
        EXPECT_EQ(p.key, split.idr) << i;
        // parameter sets in front of every IDR and nowhere else
        EXPECT_EQ(!split.parameter_sets.empty(), p.key) << i;
        for (const NalUnit& u : find_nal_units(p.annexb)) {
            EXPECT_TRUE(u.type == NAL_IDR_SLICE || u.type == 1 || u.type == NAL_SPS || u.type == NAL_PPS ||
                        u.type == NAL_SEI)
                << "unexpected NAL type " << int(u.type);
        }
        // Nothing drains the decoder after the loop, so the count of 12 below holds only if each
        // unit yields its picture at once.
        ASSERT_TRUE(dec.decode(p.annexb, decoded)) << i;
    }
    EXPECT_TRUE(keys[0]);
    EXPECT_TRUE(keys[7]);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), true), 2);
    ASSERT_EQ(decoded.size(), 12u);  // no B-frames: one picture out per access unit in
    EXPECT_EQ(decoded[0].width, 320);
    EXPECT_EQ(decoded[0].height, 240);
    EXPECT_NE(decoded[0].luma, decoded[1].luma);
    EXPECT_TRUE(enc.flush().ok);
}

TEST(H264Encoder, PhoneLikeStreamCarriesAboutFiveMegabitsAt720p) {
    // Without the grain the same bit-rate target yields a fraction of it:
    // flat bars cost the encoder (and so the decoder) almost nothing.
    const int w = 1280, h = 720, frames = 45;
    // Mean rate over the clip: 45 frames at 30 fps last 1.5 s, so 937500 bytes give 937500 * 8 /
    // 1.5 / 1000 = 5000 kbit/s. Each call opens its own encoder, so no state passes between the
    // two runs.
    auto rate_kbps = [&](bool noise) {
        auto opened = H264Encoder::open({w, h, 30, 60, phone_like_bitrate_kbps(w, h, 30), 1});
        EXPECT_TRUE(opened.ok) << opened.message;
        TestPattern pattern(w, h, "Cam A", noise);
        I420Frame picture(w, h);
        std::size_t bytes = 0;
        for (int i = 0; i < frames; ++i) {
            pattern.render(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(i) * 33, picture);
            const EncodeResult r = opened.encoder->encode(picture, i, i == 0);
            EXPECT_TRUE(r.ok) << r.message;
            for (const auto& p : r.pictures) bytes += p.annexb.size();
        }
        return bytes * 8.0 / (frames / 30.0) / 1000.0;
    };
    const double noisy = rate_kbps(true);
    EXPECT_GT(noisy, 4000.0);
    EXPECT_LT(noisy, 6500.0);
    EXPECT_LT(rate_kbps(false), noisy / 2);
}

TEST(H264Encoder, GroupLengthSetsTheIdrSpacing) {
    auto opened = H264Encoder::open({64, 64, 30, 5, 0, 1});
    ASSERT_TRUE(opened.ok) << opened.message;
    I420Frame picture(64, 64);
    TestPattern pattern(64, 64, "g");
    std::vector<int> key_at;
    // Frame 15 opens the fourth group of five, so 16 frames are just enough to see it.
    for (int i = 0; i < 16; ++i) {
        pattern.render(static_cast<std::uint64_t>(i), 0, picture);
        const EncodeResult r = opened.encoder->encode(picture, i, false);
        ASSERT_TRUE(r.ok);
        for (const auto& p : r.pictures) {
            if (p.key) key_at.push_back(i);
        }
    }
    EXPECT_EQ(key_at, (std::vector<int>{0, 5, 10, 15}));
}

TEST(H264Encoder, RefusesAPictureOfAnotherSize) {
    auto opened = H264Encoder::open({64, 64, 30, 30, 0, 1});
    ASSERT_TRUE(opened.ok);
    const EncodeResult r = opened.encoder->encode(I420Frame(32, 32), 0, false);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.message.empty());
}

TEST(ToneGenerator, ContinuousInterleavedS16le) {
    // 30 + 18 frames make 48, one period of 1 kHz at 48 kHz. The split falls inside the period, so
    // a phase restarted by the second call would differ from the single call of 48.
    ToneGenerator chunked(48000, 2, 1000.0, 0.5);
    std::vector<std::uint8_t> joined = chunked.next(30);
    const auto tail = chunked.next(18);
    joined.insert(joined.end(), tail.begin(), tail.end());
    ToneGenerator whole(48000, 2, 1000.0, 0.5);
    EXPECT_EQ(joined, whole.next(48));
    ASSERT_EQ(joined.size(), 48u * 2 * 2);

    auto sample = [&](std::size_t frame, int ch) {
        // Two channels of two bytes, low byte first: frame 12 of channel 1 starts at byte (12 * 2
        // + 1) * 2 = 50. The 16-bit cast restores the sign, so 0xC000 becomes -16384.
        const std::size_t k = (frame * 2 + ch) * 2;
        return static_cast<std::int16_t>(joined[k] | (joined[k + 1] << 8));
    };
    EXPECT_EQ(sample(0, 0), 0);
    // 1 kHz at 48 kHz: the peak lies 12 frames in, at half of full scale
    EXPECT_EQ(sample(12, 0), 16384);
    EXPECT_EQ(sample(12, 1), 16384);
    // Frame 36 is three quarters of the period, the trough.
    EXPECT_EQ(sample(36, 0), -16384);
}

}  // namespace
}  // namespace qv::sim
