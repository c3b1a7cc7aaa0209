// The microphone player's loop against the scripted library: what it
// plays, when it reopens, what it skips, drops and says, and how it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "audio_out/PlaybackDevices.h"
#include "audio_out/VirtualMicControl.h"
#include "audio_out/VirtualMicPlayer.h"
#include "audio_out/tests/FakeAudioBackend.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeAudioBackend;
using test::FakeAudioScript;
using test::FakeStreamRecord;

// The name the automatic choice should recognise as a virtual cable. The fake lists it second,
// after the default device.
const std::string CABLE = "CABLE Input (VB-Audio Virtual Cable)";

// The texts a player reports, from its thread.
class StatusLog {
public:
    // The returned function keeps a pointer to this log, so the log has to outlive the player that
    // calls it. The lock is needed because the player calls from its own thread while the test
    // reads.
    VirtualMicPlayer::StatusCallback callback() {
        return [this](const std::string& text) {
            std::lock_guard lk(_m);
            _texts.push_back(text);
            _cv.notify_all();
        };
    }
    // The whole history is searched, so a text reported before the call counts at once. To wait
    // for a text that has been said before, use wait_count.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lk(_m);
        return _cv.wait_for(lk, timeout, [&] { return std::count(_texts.begin(), _texts.end(), text) > 0; });
    }
    // The count runs from the creation of the log, not from this call: waiting for the second
    // report of a text means passing 2.
    bool wait_count(const std::string& text, long n, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lk(_m);
        return _cv.wait_for(lk, timeout, [&] { return std::count(_texts.begin(), _texts.end(), text) >= n; });
    }
    std::vector<std::string> texts() {
        std::lock_guard lk(_m);
        return _texts;
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    std::vector<std::string> _texts;
};

// The rate goes into two bytes, high byte first: 44100 is 0xAC44 and becomes 0xAC, 0x44. Rates
// above 65535 do not fit.
std::shared_ptr<AudioBuffer> configured_buffer(int rate, int channels) {
    auto b = std::make_shared<AudioBuffer>();
    const std::uint8_t cfg[4] = {static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate & 0xff),
                                 static_cast<std::uint8_t>(channels), 16};
    b->set_config(cfg);
    return b;
}

// Announces a format on a buffer that is already in use, as a phone does when it changes its
// format. Tests call it before they push chunks in the new format, since a chunk carries no format
// of its own.
void configure(AudioBuffer& b, int rate, int channels) {
    const std::uint8_t cfg[4] = {static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate & 0xff),
                                 static_cast<std::uint8_t>(channels), 16};
    b.set_config(cfg);
}

// A chunk of `frames` frames whose every sample is `value`, so the record
// shows which chunk a write was.
SharedBytes chunk(int frames, int channels, std::int16_t value) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < frames * channels; ++i) {
        // Samples are stored low byte first: 300 is 0x012C and becomes 0x2C, 0x01. value_of puts
        // them together the same way.
        bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
        bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
    }
    return SharedBytes::copy_of(bytes);
}

// The first sample is enough, as all samples of a chunk are equal. The write must hold at least
// two bytes.
std::int16_t value_of(const test::FakeWrite& w) {
    return static_cast<std::int16_t>(w.pcm[0] | (w.pcm[1] << 8));
}

// The values of the chunks a stream played, in order, silence left out.
std::vector<int> played(const FakeStreamRecord& s) {
    std::vector<int> out;
    for (const auto& w : s.writes) {
        if (!w.silence) out.push_back(value_of(w));
    }
    return out;
}

// The values must follow each other directly among the chunks played, while silence between them
// does not matter. A stream that does not exist yet gives false, so the call can stand in a
// wait_until condition from the start.
bool has_played(const FakeAudioBackend& b, std::size_t stream, const std::vector<int>& values) {
    if (b.streams().size() <= stream) return false;
    const std::vector<int> got = played(b.streams()[stream]);
    return std::search(got.begin(), got.end(), values.begin(), values.end()) != got.end();
}

// The default output is the speakers, not the cable. A player that opens device 1 has therefore
// found the cable by its name and not just taken the default.
FakeAudioScript two_devices() {
    FakeAudioScript s;
    s.devices = test::output_devices({"Speakers", CABLE});
    s.default_output = 0;
    return s;
}

// With a pause of 5 ms, an idle player soon notices what a test does to the router.
VirtualMicOptions quick() {
    VirtualMicOptions o;
    o.idle_pause = 5ms;
    return o;
}

// Members are built in the order they are declared and destroyed in reverse. The player comes
// last, so the router, log and backend it is given exist before it and are still there when it
// goes. The player is not started here, so a test can set up Program first.
struct Rig {
    explicit Rig(FakeAudioScript script = two_devices(), std::optional<std::string> preferred = std::nullopt)
        : backend(std::make_shared<FakeAudioBackend>(std::move(script))),
          player(router, std::move(preferred), log.callback(), backend, quick()) {}

    std::shared_ptr<AudioRouter> router = std::make_shared<AudioRouter>();
    StatusLog log;
    std::shared_ptr<FakeAudioBackend> backend;
    VirtualMicPlayer player;
};

// The window colours the audio line by what the player's texts say of the
// microphone as an output.
TEST(VirtualMicPlayer, ItsTextsSayWhetherTheMicrophoneRuns) {
    using State = OutputStatus::State;
    // The texts come from the same builders the player uses, so a changed wording that
    // mic_output_status no longer understands shows up here.
    const struct {
        std::string text;
        State state;
        std::string reason;
    } rows[] = {
        {"Audio idle", State::off, "Audio idle"},
        {mic_waiting_text("CABLE Input"), State::running, ""},
        {mic_stream_text("CABLE Input", 48000, 2), State::running, ""},
        {mic_install_text("PortAudio", "not found"), State::failed, "install PortAudio (not found)"},
        {mic_no_device_text("(no playback devices)"), State::failed, "(no playback devices)"},
        {mic_device_error_text("Unanticipated host error"), State::failed,
         "device error: Unanticipated host error"},
        {format_refused_text("Invalid sample rate", 8000, 1), State::failed,
         "device error: Invalid sample rate (8000Hz 1ch refused; trying again when the format or Program "
         "changes)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // A failure's reason is the text without its leading "Audio": "Audio device error: X"
        // gives "device error: X". The idle text is kept whole, and running has no reason. A
        // refused format counts as failed although the player itself goes on.
        const OutputStatus s = mic_output_status(row.text);
        EXPECT_EQ(s.state, row.state);
        EXPECT_EQ(s.reason, row.reason);
    }
}

TEST(VirtualMicPlayer, ChoosesOnceThenPlaysProgramChunksInOrderAndSilenceWhileTheQueueIsEmpty) {
    Rig rig;
    rig.player.start();
    ASSERT_TRUE(rig.log.wait_for("Audio → " + CABLE + " (waiting for PGM)"));
    EXPECT_TRUE(rig.player.running());
    // The device is chosen at the start, but a stream needs a rate and a channel count, which only
    // a source on Program brings.
    EXPECT_TRUE(rig.backend->snapshot().empty()) << "nothing on Program, nothing opened";

    auto buf = configured_buffer(44100, 2);
    // Both chunks are queued before the source goes on Program, so their order does not depend on
    // timing. 441 frames at 44100 Hz are 10 ms.
    buf->push_pcm(chunk(441, 2, 11));
    buf->push_pcm(chunk(441, 2, 12));
    rig.router->set_active(buf);
    ASSERT_TRUE(rig.log.wait_for("Audio → " + CABLE + " (44100Hz 2ch)"));
    // Waiting for silence as the last write shows that the player goes on feeding the device once
    // the two chunks are through.
    ASSERT_TRUE(rig.backend->wait_until([](const FakeAudioBackend& b) {
        if (!has_played(b, 0, {11, 12})) return false;
        const auto& w = b.streams()[0].writes;
        return !w.empty() && w.back().silence;
    }));
    const FakeStreamRecord s = rig.backend->snapshot()[0];
    // Device 1 is the cable, though the default output is 0.
    EXPECT_EQ(s.device, 1);
    EXPECT_EQ(s.rate, 44100);
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(played(s), (std::vector<int>{11, 12}));
    EXPECT_EQ(s.writes.back().frames, VIRTUAL_MIC_SILENCE_FRAMES);
    // Two channels of two bytes each make four bytes per frame.
    EXPECT_EQ(s.writes.back().pcm.size(), VIRTUAL_MIC_SILENCE_FRAMES * 2u * 2u);

    // Program cleared: the stream stays open and nothing more is written.
    rig.router->set_active(nullptr);
    // The chunk is pushed only after Program is cleared. The other way round, the player could
    // still have taken it.
    buf->push_pcm(chunk(441, 2, 13));
    ASSERT_TRUE(rig.backend->wait_until([](const FakeAudioBackend& b) { return b.streams_live() == 1; }));
    rig.player.stop();
    EXPECT_FALSE(rig.player.running());
    EXPECT_EQ(played(rig.backend->snapshot()[0]), (std::vector<int>{11, 12}));
    EXPECT_EQ(buf->depth(), 1u) << "off Program, its chunks stay queued";
}

TEST(VirtualMicPlayer, AFormatChangeReopensTheStreamAndTheSameFormatKeepsIt) {
    Rig rig;
    rig.player.start();
    auto a = configured_buffer(44100, 2);
    // The queue is empty here: a known format is enough for the stream to open.
    rig.router->set_active(a);
    ASSERT_TRUE(rig.log.wait_for("Audio → " + CABLE + " (44100Hz 2ch)"));

    // Another source in the same format plays on the open stream.
    auto b = configured_buffer(44100, 2);
    b->push_pcm(chunk(441, 2, 21));
    rig.router->set_active(b);
    // The chunk has to turn up on stream 0. Had the player reopened for the new source, it would
    // be on stream 1.
    ASSERT_TRUE(rig.backend->wait_until([](const FakeAudioBackend& f) { return has_played(f, 0, {21}); }));

    // The Program phone announces 48000 Hz mono.
    configure(*b, 48000, 1);
    b->push_pcm(chunk(480, 1, 22));
    ASSERT_TRUE(rig.log.wait_for("Audio → " + CABLE + " (48000Hz 1ch)"));
    ASSERT_TRUE(rig.backend->wait_until([](const FakeAudioBackend& f) { return has_played(f, 1, {22}); }));
    const auto streams = rig.backend->snapshot();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_FALSE(streams[0].open);
    EXPECT_EQ(streams[1].rate, 48000);
    EXPECT_EQ(streams[1].channels, 1);
    // The first write on the new stream is the chunk itself, 480 frames or 10 ms, with no silence
    // in front.
    EXPECT_EQ(streams[1].writes.front().frames, 480u);
    // Silence follows in the new channel count.
    ASSERT_TRUE(rig.backend->wait_until(
        [](const FakeAudioBackend& f) { return f.streams()[1].writes.back().silence; }));
    // With one channel a frame is two bytes. Silence still sized for stereo would be twice as
    // long.
    EXPECT_EQ(rig.backend->snapshot()[1].writes.back().pcm.size(), VIRTUAL_MIC_SILENCE_FRAMES * 2u);
    EXPECT_EQ(rig.player.stats().streams_opened, 2u);
}

TEST(VirtualMicPlayer, SkipsChunksThatAreNotWholeFrames) {
    struct Row {
        int channels;
        std::size_t bad_bytes;
    };
    // A stereo frame is 4 bytes and a mono frame 2, so 6 bytes are one and a half stereo frames, 3
    // bytes one and a half mono frames, and a single byte not even one sample.
    for (const Row r : {Row{2, 6}, Row{1, 3}, Row{2, 1}}) {
        SCOPED_TRACE(testing::Message() << r.channels << "ch, " << r.bad_bytes << " bytes");
        Rig rig;
        rig.player.start();
        auto buf = configured_buffer(48000, r.channels);
        buf->push_pcm(chunk(480, r.channels, 31));
        // The broken chunk lies between two whole ones: if 32 is played after 31, the player
        // dropped only the chunk in the middle and kept its stream going.
        buf->push_pcm(SharedBytes::copy_of(std::vector<std::uint8_t>(r.bad_bytes, 0x7f)));
        buf->push_pcm(chunk(480, r.channels, 32));
        rig.router->set_active(buf);
        ASSERT_TRUE(rig.backend->wait_until([](const FakeAudioBackend& f) {
            return has_played(f, 0, {31, 32});
        }));
        EXPECT_EQ(played(rig.backend->snapshot()[0]), (std::vector<int>{31, 32}));
        EXPECT_EQ(rig.player.stats().partial_chunks_skipped, 1u);
    }
}

TEST(VirtualMicPlayer, SilenceGoesInOnlyOnceTheDeviceRunsLowSoALateChunkLeavesNoGap) {
    FakeAudioScript script = two_devices();
    // The device has to hold more than the chunks below, 4 * 960 = 3840 frames, so that there is
    // time left before it runs dry.
    script.buffer_frames = 8192;  // 170 ms at 48000 Hz
    Rig rig(script);
    rig.player.start();
    ASSERT_TRUE(rig.log.wait_for("Audio → " + CABLE + " (waiting for PGM)"));
    auto buf = configured_buffer(48000, 2);
    for (int i = 1; i <= 4; ++i) buf->push_pcm(chunk(960, 2, static_cast<std::int16_t>(i)));  // 80 ms
    rig.router->set_active(buf);
    ASSERT_TRUE(rig.backend->wait_until([](const FakeAudioBackend& f) {
        return has_played(f, 0, {1, 2, 3, 4});
    }));
    // The next chunk comes while the device still plays the first four.
    buf->push_pcm(chunk(960, 2, 5));
    ASSERT_TRUE(rig.backend->wait_until([](const FakeAudioBackend& f) { return has_played(f, 0, {5}); }));
    // Nothing more comes: silence keeps the device from running dry.
    ASSERT_TRUE(rig.backend->wait_until(
        [](const FakeAudioBackend& f) { return f.streams()[0].writes.back().silence; }));
    const auto writes = rig.backend->snapshot()[0].writes;
    std::vector<int> order;
    // Silence is entered as 0, which is why the chunks are numbered from 1.
    for (const auto& w : writes) order.push_back(w.silence ? 0 : value_of(w));
    // The waits above guarantee at least five writes. Silence after the fifth chunk is allowed and
    // stays out of the comparison.
    const std::vector<int> head(order.begin(), order.begin() + 5);
    EXPECT_EQ(head, (std::vector<int>{1, 2, 3, 4, 5}))
        << "no silence in front of a chunk the device could still wait for";
}

TEST(VirtualMicPlayer, AProgramSourceNotConfiguredYetIsNeverPlayedInAnotherSourcesFormat) {
    Rig rig;
    rig.player.start();
    // First Program without a format: nothing is opened.
    auto b = std::make_shared<AudioBuffer>();
    // This chunk waits in a buffer without a format, so nothing yet says how its bytes are to be
    // read.
    b->push_pcm(chunk(480, 1, 41));
    rig.router->set_active(b);
    ASSERT_TRUE(rig.log.wait_for("Audio → " + CABLE + " (waiting for PGM)"));

    auto a = configured_buffer(44100, 2);
    a->push_pcm(chunk(441, 2, 42));
    rig.router->set_active(a);
    // The player opens its first stream for a, so a's chunk is on stream 0.
    ASSERT_TRUE(rig.backend->wait_until([](const FakeAudioBackend& f) { return has_played(f, 0, {42}); }));
    ASSERT_EQ(rig.backend->snapshot().size(), 1u) << "b was never opened for";

    // Cut to b, still without a format: silence in the open stream, b's chunk stays queued.
    rig.router->set_active(b);
    // The count is taken after the cut, and five more writes must follow. That gives the player
    // several chances to take b's chunk by mistake before the checks below.
    const std::size_t writes_before = rig.backend->snapshot()[0].writes.size();
    ASSERT_TRUE(rig.backend->wait_until(
        [&](const FakeAudioBackend& f) { return f.streams()[0].writes.size() >= writes_before + 5; }));
    EXPECT_EQ(played(rig.backend->snapshot()[0]), (std::vector<int>{42}));
    EXPECT_EQ(b->depth(), 1u);

    // b says its format: its own stream, its own chunks.
    configure(*b, 48000, 1);
    b->push_pcm(chunk(480, 1, 43));
    ASSERT_TRUE(rig.log.wait_for("Audio → " + CABLE + " (48000Hz 1ch)"));
    ASSERT_TRUE(rig.backend->wait_until([](const FakeAudioBackend& f) { return has_played(f, 1, {43}); }));
    // Only 43 is expected: the chunk queued before the format was known is not played in the new
    // stream either.
    EXPECT_EQ(played(rig.backend->snapshot()[1]), (std::vector<int>{43}));
}

TEST(VirtualMicPlayer, ARefusedFormatIsReportedAndTriedAgainWhenTheFormatOrProgramChanges) {
    FakeAudioScript script = two_devices();
    // The fake turns down this one pair of rate and channel count and accepts others.
    script.refused = {{48000, 1}};
    Rig rig(script);
    rig.player.start();
    const std::string refused = format_refused_text("Invalid sample rate", 48000, 1);
    // The full wording is fixed here once, because the waits below use the builder's result and
    // would follow any change to it.
    EXPECT_EQ(refused,
              "Audio device error: Invalid sample rate (48000Hz 1ch refused; trying again when the format or "
              "Program changes)");

    auto a = configured_buffer(48000, 1);
    a->push_pcm(chunk(480, 1, 51));
    rig.router->set_active(a);
    ASSERT_TRUE(rig.log.wait_for(refused));
    // A refused format does not end the player, unlike the errors that do in
    // EndsWithItsTextWhenTheLibraryOrADeviceIsMissingOrAWriteFails.
    EXPECT_TRUE(rig.player.running());

    // The phone changes its format: a stream opens and plays.
    configure(*a, 44100, 2);
    a->push_pcm(chunk(441, 2, 52));
    ASSERT_TRUE(rig.log.wait_for("Audio → " + CABLE + " (44100Hz 2ch)"));
    // The refused attempt left no stream behind, so the first one that opened has index 0.
    ASSERT_TRUE(rig.backend->wait_until([](const FakeAudioBackend& f) { return has_played(f, 0, {52}); }));

    // Back to the refused format, then a cut to another source in it: each
    // is tried once more, and only once.
    configure(*a, 48000, 1);
    // The first refusal is still in the log, so the second attempt shows as a count of two.
    ASSERT_TRUE(rig.log.wait_count(refused, 2));
    // The same format as a's, but another source: a change of Program alone is reason enough to
    // try again.
    auto b = configured_buffer(48000, 1);
    rig.router->set_active(b);
    ASSERT_TRUE(rig.log.wait_count(refused, 3));

    // A source the device takes is played; a cut back to b tries b again.
    auto c = configured_buffer(44100, 2);
    c->push_pcm(chunk(441, 2, 53));
    rig.router->set_active(c);
    ASSERT_TRUE(rig.backend->wait_until([](const FakeAudioBackend& f) { return has_played(f, 1, {53}); }));
    rig.router->set_active(b);
    ASSERT_TRUE(rig.log.wait_count(refused, 4));
    // The stream opened for c does not stay open once b, which needs another format, is on
    // Program.
    ASSERT_TRUE(rig.backend->wait_until([](const FakeAudioBackend& f) { return f.streams_live() == 0; }));
    const auto texts = rig.log.texts();
    // Four attempts: a at first, a after changing back, b, and b after c. A player that retried on
    // each pass would have reported far more.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), refused), 4);
    EXPECT_TRUE(rig.player.running());
}

TEST(VirtualMicPlayer, EndsWithItsTextWhenTheLibraryOrADeviceIsMissingOrAWriteFails) {
    struct Row {
        const char* name;
        FakeAudioScript script;
        std::string text;
    };
    FakeAudioScript failing = two_devices();
    // The writes before the failure go through, so this row reaches an open stream before it ends.
    failing.fail_write_after = 3;
    const std::vector<Row> rows = {
        {"no library", test::script_failing_to_load("libportaudio.so.2: cannot open shared object file"),
         "Audio: install PortAudio (libportaudio.so.2: cannot open shared object file)"},
        {"no device", FakeAudioScript{}, "Audio: (no playback devices — install PortAudio)"},
        {"recording devices only", test::script_listing({{0, "Microphone", 0}}),
         "Audio: (no playback devices — install PortAudio)"},
        {"write fails", failing, "Audio device error: Device unavailable"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Rig rig(r.script);
        auto buf = configured_buffer(48000, 2);
        // The source is on Program before the start, so the player would open a stream at once if
        // it got that far.
        rig.router->set_active(buf);
        rig.player.start();
        ASSERT_TRUE(rig.log.wait_for(r.text));
        // The text may be reported before the library is released, so the end of the session is
        // waited for and not just checked.
        ASSERT_TRUE(
            rig.backend->wait_until([](const FakeAudioBackend& f) { return f.sessions_live() == 0; }));
        // Only the row with the failing write gets as far as opening a stream; the others end
        // while choosing a device.
        EXPECT_EQ(rig.backend->snapshot().size(), r.text.rfind("Audio device error", 0) == 0 ? 1u : 0u);
        EXPECT_EQ(rig.backend->streams_live(), 0);
        // Once the player has ended nothing more can be added to the log, so the last text checked
        // below is final.
        ASSERT_TRUE(rig.player.wait_ended(10s));
        EXPECT_FALSE(rig.player.running());
        EXPECT_EQ(rig.log.texts().back(), r.text) << "nothing is said after the last text";
    }
}

TEST(VirtualMicPlayer, StopEndsTheThreadAndClosesTheDeviceInAnyStateAnyNumberOfTimes) {
    Rig idle;
    // Stopping a player that was never started has to return at once and leave it usable.
    idle.player.stop();
    idle.player.stop();
    EXPECT_FALSE(idle.player.running());

    Rig rig;
    auto buf = configured_buffer(48000, 2);
    rig.router->set_active(buf);
    rig.player.start();
    // Waiting for the open stream makes sure that stop meets a player in the middle of its work.
    ASSERT_TRUE(rig.backend->wait_until([](const FakeAudioBackend& f) { return f.streams_live() == 1; }));
    rig.player.stop();
    EXPECT_FALSE(rig.player.running());
    // There is no wait here: when stop returns, the stream and the session must already be closed.
    // VirtualMicControl needs this to hand the device to the next player.
    EXPECT_EQ(rig.backend->streams_live(), 0);
    EXPECT_EQ(rig.backend->sessions_live(), 0);
    rig.player.stop();

    // Started again, it chooses the device again.
    rig.player.start();
    ASSERT_TRUE(rig.backend->wait_until([](const FakeAudioBackend& f) { return f.streams_live() == 1; }));
    // A second session shows that the restarted player went through the library again and did not
    // reuse its earlier choice.
    EXPECT_EQ(rig.backend->sessions_opened(), 2);
}

TEST(VirtualMicPlayer, AudioQueuedOffProgramIsTrimmedSoTheMicrophoneStaysLive) {
    Rig rig;
    rig.player.start();
    ASSERT_TRUE(rig.log.wait_for("Audio → " + CABLE + " (waiting for PGM)"));
    auto buf = configured_buffer(48000, 2);
    // 96 chunks of 20 ms are almost two seconds, which would stay as a lasting delay if they were
    // all played.
    for (int i = 1; i <= 96; ++i) buf->push_pcm(chunk(960, 2, static_cast<std::int16_t>(i)));  // 20 ms each
    rig.router->set_active(buf);
    ASSERT_TRUE(rig.backend->wait_until([](const FakeAudioBackend& f) {
        return has_played(f, 0, {95, 96});
    }));
    // At most backlog_target (40 ms, two chunks) of what waited is played.
    EXPECT_EQ(played(rig.backend->snapshot()[0]), (std::vector<int>{95, 96}));
    // Of the 96 chunks waiting at the cut the newest two are kept, so 94 are dropped.
    EXPECT_EQ(rig.player.stats().backlog_chunks_dropped, 94u);

    // A burst that stays under the bound plays whole.
    for (int i = 101; i <= 107; ++i) buf->push_pcm(chunk(960, 2, static_cast<std::int16_t>(i)));
    ASSERT_TRUE(rig.backend->wait_until([](const FakeAudioBackend& f) {
        return has_played(f, 0, {101, 102, 103, 104, 105, 106, 107});
    }));
    EXPECT_EQ(rig.player.stats().backlog_chunks_dropped, 94u);
}

// ---- the app's handle: restart and the device list -----------------------

// Steps posted to "the UI thread", run by the test on its own thread.
class UiQueue {
public:
    // The returned function may be called from another thread. It only stores the step and wakes a
    // waiting test; the step itself runs later, in run_until.
    std::function<void(std::function<void()>)> post() {
        return [this](std::function<void()> step) {
            std::lock_guard lk(_m);
            _steps.push_back(std::move(step));
            // This total never goes down, while the queue shrinks as steps are run. wait_posted
            // can therefore count steps that are already done.
            ++_posted;
            _cv.notify_all();
        };
    }
    // Waits without running a step. The count covers the whole life of the queue, so a test has to
    // include the steps of its earlier calls.
    bool wait_posted(int n, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lk(_m);
        return _cv.wait_for(lk, timeout, [&] { return _posted >= n; });
    }
    // Runs posted steps until `done` holds; false on time-out.
    template <class Pred>
    bool run_until(Pred done, std::chrono::milliseconds timeout = 10s) {
        // One deadline covers all the steps together, so a steady flow of them cannot extend the
        // wait.
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            std::unique_lock lk(_m);
            // The queue is looked at before the clock, so even with a time-out of zero the steps
            // already waiting are run, and false is returned once none is left.
            if (!_cv.wait_until(lk, until, [&] { return !_steps.empty(); })) return false;
            std::function<void()> step = std::move(_steps.front());
            _steps.pop_front();
            // The lock is released before the step runs, because a step may post another one, and
            // post takes the same mutex.
            lk.unlock();
            step();
        }
        return true;
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    std::deque<std::function<void()>> _steps;
    int _posted = 0;
};

// The control is declared last because its hooks reach into the log, the queue and the box's text,
// which must exist before it and outlast it.
struct ControlRig {
    explicit ControlRig(FakeAudioScript script = two_devices())
        : backend(std::make_shared<FakeAudioBackend>(std::move(script))),
          control(router, hooks(), backend, quick()) {}

    VirtualMicHooks hooks() {
        VirtualMicHooks h;
        h.post = ui.post();
        // Status texts go straight into the log, which has its own lock, so no step has to be run
        // for them to arrive.
        h.audio_status = log.callback();
        h.device_text = [this] { return text; };
        // Stands in for the device box. The entries, text and counter have no lock, so this hook
        // has to reach the test through a posted step, on the thread that runs run_until.
        h.show_devices = [this](const std::vector<std::string>& e, const std::string& t) {
            entries = e;
            text = t;
            ++shown;
        };
        return h;
    }

    std::shared_ptr<AudioRouter> router = std::make_shared<AudioRouter>();
    StatusLog log;
    UiQueue ui;
    std::string text = "Auto (virtual cable)";
    std::vector<std::string> entries;
    int shown = 0;
    std::shared_ptr<FakeAudioBackend> backend;
    VirtualMicControl control;
};

TEST(VirtualMicControl, ApplyReplacesThePlayerWhichOpensTheDeviceOnlyAfterTheOldOneClosedIt) {
    ControlRig rig;
    auto buf = configured_buffer(48000, 2);
    rig.router->set_active(buf);
    rig.control.restart("Auto (virtual cable)");
    ASSERT_TRUE(rig.log.wait_for("Audio → " + CABLE + " (48000Hz 2ch)"));

    // An entry of the device box starts with the device's index, and this one asks for the
    // speakers in place of the cable.
    rig.control.restart("0: Speakers");
    ASSERT_TRUE(rig.log.wait_for("Audio → Speakers (48000Hz 2ch)"));
    const auto streams = rig.backend->snapshot();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1].device, 0);
    // The fake remembers the highest number of streams open at once. An overlap would show here
    // even if it had passed by the time of the check.
    EXPECT_EQ(rig.backend->most_streams_live(), 1) << "the two players never held the device together";

    rig.control.stop();
    EXPECT_EQ(rig.control.vmic(), nullptr);
    EXPECT_EQ(rig.backend->streams_live(), 0);
    EXPECT_EQ(rig.backend->sessions_live(), 0);
}

TEST(VirtualMicControl, ApplyAfterADeviceErrorChoosesTheDeviceAgain) {
    FakeAudioScript script = two_devices();
    script.fail_write_after = 2;
    ControlRig rig(script);
    rig.router->set_active(configured_buffer(48000, 2));
    // Part of a name, in other letter case, is enough to find the cable.
    rig.control.restart("cable");
    ASSERT_TRUE(rig.log.wait_for("Audio device error: Device unavailable"));
    // The fault is taken out of the fake while it is in use, as if the device had been plugged in
    // again, so the next player's writes succeed.
    rig.backend->script([](FakeAudioScript& s) { s.fail_write_after.reset(); });

    rig.control.restart("cable");
    // The first player reported both texts once before it failed, so only a count of two shows
    // that the second one got as far.
    ASSERT_TRUE(rig.log.wait_count("Audio → " + CABLE + " (waiting for PGM)", 2));
    ASSERT_TRUE(rig.log.wait_count("Audio → " + CABLE + " (48000Hz 2ch)", 2));
    EXPECT_EQ(rig.backend->sessions_opened(), 2);
    EXPECT_TRUE(rig.control.vmic()->running());
}

TEST(VirtualMicControl, RefreshListsTheDevicesAndKeepsTheTextOnlyWhileItIsListed) {
    ControlRig rig;
    rig.control.refresh_devices();
    // The list comes back as a posted step, and nothing is shown until the test runs it.
    ASSERT_TRUE(rig.ui.run_until([&] { return rig.shown == 1; }));
    EXPECT_EQ(rig.entries, (std::vector<std::string>{"Auto (virtual cable)", "0: Speakers", "1: " + CABLE}));
    EXPECT_EQ(rig.text, "Auto (virtual cable)");

    rig.text = "1: " + CABLE;
    rig.control.refresh_devices();
    ASSERT_TRUE(rig.ui.run_until([&] { return rig.shown == 2; }));
    // The chosen entry is still in the new list, so the box keeps it instead of going back to the
    // automatic choice.
    EXPECT_EQ(rig.text, "1: " + CABLE);

    // The cable is gone: the box falls back to the automatic choice, and
    // the player is not touched.
    rig.backend->script([](FakeAudioScript& s) { s.devices = test::output_devices({"Speakers"}); });
    rig.control.refresh_devices();
    ASSERT_TRUE(rig.ui.run_until([&] { return rig.shown == 3; }));
    EXPECT_EQ(rig.entries, (std::vector<std::string>{"Auto (virtual cable)", "0: Speakers"}));
    EXPECT_EQ(rig.text, "Auto (virtual cable)");
    // No player was started in this test, and refreshing the list must not create one.
    EXPECT_EQ(rig.control.vmic(), nullptr);

    // Two presses in a row: both lists come back, only the newer is shown.
    rig.control.refresh_devices();
    rig.control.refresh_devices();
    // Three refreshes before and two now make five posted steps. Waiting for all of them before
    // running one means that both new lists are in the queue together.
    ASSERT_TRUE(rig.ui.wait_posted(5));
    ASSERT_TRUE(rig.ui.run_until([&] { return rig.shown == 4; }));
    // Runs whatever is still queued. The condition never holds, so the call returns false when the
    // queue is empty, and that result is of no interest. If the older list were shown as well, the
    // counter would now be 5.
    rig.ui.run_until([] { return false; }, 0ms);
    EXPECT_EQ(rig.shown, 4);
}

}  // namespace
}  // namespace qv
