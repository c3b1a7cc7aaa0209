// The audio chunk queue, its configuration payload and the router.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zt6s/AudioBuffer.h"
#include "zt6s/AudioRouter.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every call makes a block of its own, so same_block can tell a shared chunk from an equal copy.
SharedBytes chunk(int i) { return SharedBytes::copy_of("chunk" + std::to_string(i)); }

// Fields are replaced one by one, not the payload as a whole: the fourth row keeps its rate of
// 65535 while 0 channels and 32 bits become 2 and 16. The rate is big-endian, so 0xac 0x44 is 172
// * 256 + 68 = 44100. Fewer than four bytes give no format at all.
TEST(AudioConfig, PayloadLayoutAndReplacements) {
    struct Row {
        Bytes payload;
        std::optional<AudioFormat> format;
    };
    const std::vector<Row> rows{
        {{0xac, 0x44, 0x02, 0x10}, AudioFormat{44100, 2, 16}},
        {{0xbb, 0x80, 0x01, 0x10}, AudioFormat{48000, 1, 16}},
        {{0x00, 0x00, 0x03, 0x08}, AudioFormat{44100, 2, 16}},              // rate 0, 3 channels, 8 bits
        {{0xff, 0xff, 0x00, 0x20}, AudioFormat{65535, 2, 16}},              // 0 channels, 32 bits
        {{0x3e, 0x80, 0x01, 0x10, 0xde, 0xad}, AudioFormat{16000, 1, 16}},  // extra bytes ignored
        {{0xbb, 0x80, 0x01}, std::nullopt},
        {{}, std::nullopt},
    };
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(parse_audio_config(rows[i].payload), rows[i].format) << i;
}

TEST(AudioBuffer, ConfigurationAppliesOnlyFromFourBytesAndAlwaysEmptiesTheQueue) {
    AudioBuffer a;
    EXPECT_FALSE(a.configured());
    EXPECT_EQ(a.get_format(), (AudioFormat{44100, 2, 16}));
    a.push_pcm(chunk(1));
    // One byte short: the payload is ignored entirely, so chunk 1 stays queued and the default
    // format stands.
    a.set_config(Bytes{0xbb, 0x80, 0x01});
    EXPECT_FALSE(a.configured());
    EXPECT_EQ(a.depth(), 1u);

    a.set_config(Bytes{0xbb, 0x80, 0x01, 0x10});
    EXPECT_TRUE(a.configured());
    EXPECT_EQ(a.get_format(), (AudioFormat{48000, 1, 16}));
    EXPECT_EQ(a.depth(), 0u);

    a.push_pcm(chunk(2));
    // An unchanged format empties the queue as well; there is no shortcut for equal settings.
    a.set_config(Bytes{0xbb, 0x80, 0x01, 0x10});  // same format again, mid-stream
    EXPECT_EQ(a.depth(), 0u);

    a.push_pcm(chunk(3));
    a.push_pcm(SharedBytes{});  // empty chunks are ignored
    EXPECT_EQ(a.depth(), 1u);
    // Clearing drops the chunks only; the format and the configured state survive it, as the
    // checks below show.
    a.clear();
    EXPECT_EQ(a.depth(), 0u);
    EXPECT_TRUE(a.configured());
    EXPECT_EQ(a.get_format(), (AudioFormat{48000, 1, 16}));
    EXPECT_FALSE(a.pop_pcm());
}

TEST(AudioBuffer, FullQueueLosesItsOldestChunksByReference) {
    AudioBuffer a;
    std::vector<SharedBytes> pushed;
    // One push more than the queue holds: chunk 1 is lost, and chunks 2 to 97 are the 96 that
    // remain.
    for (int i = 1; i <= 97; ++i) {
        pushed.push_back(chunk(i));
        a.push_pcm(pushed.back());
    }
    EXPECT_EQ(a.depth(), AudioBuffer::CAPACITY);
    EXPECT_EQ(a.dropped_chunks(), 1u);
    for (int i = 2; i <= 97; ++i) {
        auto c = a.pop_pcm();
        ASSERT_TRUE(c);
        // Chunk i sits at index i - 1. Comparing blocks, not contents, proves the queue passed the
        // bytes on without copying them.
        EXPECT_TRUE(c->same_block(pushed[i - 1])) << i;
    }
    EXPECT_FALSE(a.pop_pcm());
}

TEST(AudioBuffer, BytesAreBoundedTooWithTheNewestChunkAlwaysKept) {
    // The argument bounds the queued bytes, here far below what the limit on chunks would allow.
    AudioBuffer a(1000);
    const auto sized = [](std::size_t n, char c) { return SharedBytes::copy_of(std::string(n, c)); };
    a.push_pcm(sized(400, 'a'));
    a.push_pcm(sized(400, 'b'));
    EXPECT_EQ(a.depth(), 2u);
    a.push_pcm(sized(400, 'c'));  // 1200 > 1000: the oldest goes
    EXPECT_EQ(a.depth(), 2u);
    EXPECT_EQ(a.bytes(), 800u);
    // Both remaining 400-byte chunks go to make room, which with the earlier loss makes the 3
    // drops expected below.
    a.push_pcm(sized(5000, 'd'));  // larger than the bound alone: kept alone
    EXPECT_EQ(a.depth(), 1u);
    EXPECT_EQ(a.bytes(), 5000u);
    EXPECT_EQ(a.dropped_chunks(), 3u);
    EXPECT_EQ((*a.pop_pcm())[0], 'd');
    EXPECT_EQ(a.bytes(), 0u);

    // A phone sending 8 MB chunks without end holds one of them, not 96.
    AudioBuffer real;
    // A single block is pushed 100 times, so the test needs only about 8 MB itself, while the
    // queue still counts the full size for each push.
    const SharedBytes big = sized(8'000'000, 'x');
    for (int i = 0; i < 100; ++i) real.push_pcm(big);
    EXPECT_EQ(real.depth(), 1u);
    EXPECT_LE(real.bytes(), 8'000'000u);
}

TEST(AudioRouter, PointsAtTheBufferItWasGivenOrNone) {
    AudioRouter r;
    EXPECT_EQ(r.get_active(), nullptr);
    auto a = std::make_shared<AudioBuffer>();
    r.set_active(a);
    EXPECT_EQ(r.get_active(), a);
    r.set_active(nullptr);
    EXPECT_EQ(r.get_active(), nullptr);

    // The router keeps its buffer alive after the source dropped it.
    std::weak_ptr<AudioBuffer> weak = a;
    // From here the router and `a` both own the buffer. Once `a` lets go, only the router keeps
    // `weak` from expiring.
    r.set_active(a);
    a.reset();
    EXPECT_FALSE(weak.expired());
    // Replacing the active buffer releases the last reference, so the buffer is destroyed at this
    // point.
    r.set_active(nullptr);
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace qv
