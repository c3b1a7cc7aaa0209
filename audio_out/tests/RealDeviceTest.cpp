// The player on the real audio library, into a real device paced in real
// time (testsupport/SoundTap.h: a JACK server on its dummy driver behind an
// ALSA device that records what it is given), fed by the phone simulator
// through the real receiver. "A cut" here is what a cut does to audio:
// the router points at the new Program source's queue.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <numeric>
#include <thread>

#include "audio_out/PortAudioBackend.h"
#include "audio_out/VirtualMicPlayer.h"
#include "audio_out/tests/ToneSupport.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/PhoneSimProcess.h"
#include "testsupport/SoundTap.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToneAnalysis.h"
#include "tools/phone_sim/ToneGenerator.h"
#include "zt6s/ReceiverLoop.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::check_tone;
using test::file_frames;
using test::Phone;
using test::PhoneSimProcess;
using test::SoundTap;
using test::StatusLog;
using test::tone;
using test::ToneCheck;
using test::wait_frames;

// Without a tap the reason is recorded as a failure and null comes back. ADD_FAILURE does not end
// the test, so each caller asserts on the pointer before using it.
SoundTap* tap_or_skip() {
    std::string why;
    SoundTap* tap = SoundTap::process_tap(&why);
    if (tap == nullptr) ADD_FAILURE() << "no test sound device: " << why;
    return tap;
}

// The player puts the device name into its status texts and StatusLog compares whole texts, so
// this has to be the name exactly as the library lists it.
const std::string TAP_LABEL = SoundTap::TAP_DEVICE;
// The RMS of a sine is its peak divided by the square root of two. With a peak of a quarter of
// full scale that is 0.25 * 32767 / 1.414, about 5792, and the 2 % allowed below is about 116
// either way.
constexpr double TONE_RMS = 0.25 * 32767.0 / std::numbers::sqrt2;

TEST(RealDevice, TheSimulatorsToneArrivesIntactForFiveSeconds) {
    SoundTap* tap = tap_or_skip();
    ASSERT_NE(tap, nullptr);
    Phone phone({"--tone", "440", "--sample-rate", "48000", "--channels", "2"});
    ASSERT_TRUE(phone.ready);
    auto router = std::make_shared<AudioRouter>();
    router->set_active(phone.audio);
    StatusLog log;
    // No preferred device is given, so the player's automatic choice has to find the tap.
    VirtualMicPlayer player(router, std::nullopt, log.callback(), default_audio_backend());
    player.start();
    // The source is already on Program, yet the waiting text is expected too: the player names its
    // device before it opens a stream. StatusLog searches everything said so far, so a text that
    // has come and gone still counts.
    ASSERT_TRUE(log.wait_for("Audio → " + TAP_LABEL + " (waiting for PGM)"))
        << testing::PrintToString(log.texts());
    ASSERT_TRUE(log.wait_for("Audio → " + TAP_LABEL + " (48000Hz 2ch)"))
        << testing::PrintToString(log.texts());

    // Ten seconds of playing after the first: the tone must come through
    // whole for at least five of them in a row. (A machine loaded past its
    // cores may hold a thread up long enough to break it once.)
    const std::filesystem::path file = tap->tap_file(48000, 2);
    // Eleven seconds are 528000 frames: one second for the stream to settle, which the check below
    // skips, and ten to judge.
    ASSERT_TRUE(wait_frames(file, 2, 48000 * 11));
    const VirtualMicStats stats = player.stats();
    player.stop();
    EXPECT_FALSE(player.running());

    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        // The skip counts from the first sample that is not zero, so leading silence in the file
        // does not use up the settling second.
        const ToneCheck c = check_tone(test::read_channel(file, 2, ch), 48000, 440, 48000);
        ASSERT_TRUE(c.found) << "no 440 Hz tone in what the device got";
        // The stretch is counted in frames, so five seconds are 240000. Dividing by 48 gives
        // milliseconds, as 48000 Hz is 48 frames per millisecond.
        EXPECT_GE(c.longest, 48000u * 5)
            << "the tone breaks off " << c.breaks << " times, the longest whole stretch " << c.longest / 48.0
            << " ms (silence written " << stats.silence_writes << " times, " << stats.backlog_chunks_dropped
            << " chunks over the backlog bound, " << stats.underflows << " underflows, longest write "
            << stats.longest_write_us / 1000.0 << " ms)";
        EXPECT_NEAR(c.frequency_hz, 440.0, 1.0);
        EXPECT_NEAR(c.rms, TONE_RMS, TONE_RMS * 0.02);
        std::printf("channel %d: tone whole for %.0f ms in a row, %d breaks in 10 s\n", ch, c.longest / 48.0,
                    c.breaks);
    }
    EXPECT_GT(stats.chunks_played, 200u);
    // One stream for the whole run: a reopening in between would have left a gap even if the tone
    // came back.
    EXPECT_EQ(stats.streams_opened, 1u);
}

TEST(RealDevice, AChangeFrom44100StereoTo48000MonoReopensTheStream) {
    SoundTap* tap = tap_or_skip();
    ASSERT_NE(tap, nullptr);
    ReceiverOptions quick;
    // The receiver loses its connection when the simulator restarts below. A pause of 100 ms
    // before it tries again keeps the test short.
    quick.retry_pause = 100ms;
    Phone phone({"--tone", "440", "--sample-rate", "44100", "--channels", "2"}, quick);
    ASSERT_TRUE(phone.ready);
    auto router = std::make_shared<AudioRouter>();
    router->set_active(phone.audio);
    StatusLog log;
    VirtualMicPlayer player(router, std::nullopt, log.callback(), default_audio_backend());
    player.start();
    ASSERT_TRUE(log.wait_for("Audio → " + TAP_LABEL + " (44100Hz 2ch)"))
        << testing::PrintToString(log.texts());
    // The tap keeps one file per rate and channel count, so what is played before and after the
    // change can be checked separately, each against its own format.
    const std::filesystem::path stereo = tap->tap_file(44100, 2);
    ASSERT_TRUE(wait_frames(stereo, 2, 2 * 44100));

    // The phone comes back announcing 48000 Hz mono; the receiver keeps the
    // same queue, which takes the new format.
    phone.sim->restart(phone.sim->stream_port(),
                       {"--no-beacon", "--quiet", "--width", "320", "--height", "240", "--tone", "440",
                        "--sample-rate", "48000", "--channels", "1"});
    ASSERT_TRUE(phone.sim->wait_ready());
    ASSERT_TRUE(log.wait_for("Audio → " + TAP_LABEL + " (48000Hz 1ch)"))
        << testing::PrintToString(log.texts());
    const std::filesystem::path mono = tap->tap_file(48000, 1);
    ASSERT_TRUE(wait_frames(mono, 1, 2 * 48000));
    player.stop();

    // A quarter of a second, 11025 frames, is skipped for settling. Of the two seconds recorded,
    // half a second must be unbroken, which is enough to measure the frequency.
    const ToneCheck before = check_tone(test::read_channel(stereo, 2, 0), 44100, 440, 44100 / 4);
    ASSERT_TRUE(before.found);
    EXPECT_GE(before.longest, 44100u / 2);
    EXPECT_NEAR(before.frequency_hz, 440.0, 1.0);
    const ToneCheck after = check_tone(test::read_channel(mono, 1, 0), 48000, 440, 48000 / 4);
    ASSERT_TRUE(after.found);
    EXPECT_GE(after.longest, 48000u / 2);
    EXPECT_NEAR(after.frequency_hz, 440.0, 1.0) << "played at the rate it was announced in";
    // One stream for each format, and no further attempts in between.
    EXPECT_EQ(player.stats().streams_opened, 2u);
}

TEST(RealDevice, ACutBringsTheNewSourceWithin100msAndNeverTheOldOneAfterIt) {
    SoundTap* tap = tap_or_skip();
    ASSERT_NE(tap, nullptr);
    // Both tones fit a whole number of periods into a short run of frames (1200 for 440 Hz, 48 for
    // 1000 Hz), which keeps check_tone's search for the phase short.
    constexpr double A_HZ = 440, B_HZ = 1000;
    Phone a({"--tone", "440", "--sample-rate", "48000", "--channels", "2"});
    Phone b({"--tone", "1000", "--sample-rate", "48000", "--channels", "2"});
    ASSERT_TRUE(a.ready && b.ready);
    auto router = std::make_shared<AudioRouter>();
    router->set_active(a.audio);
    StatusLog log;
    VirtualMicPlayer player(router, std::nullopt, log.callback(), default_audio_backend());
    player.start();
    ASSERT_TRUE(log.wait_for("Audio → " + TAP_LABEL + " (48000Hz 2ch)"))
        << testing::PrintToString(log.texts());
    const std::filesystem::path file = tap->tap_file(48000, 2);
    // A second of A's tone first, so that the cut falls into steady playing.
    ASSERT_TRUE(wait_frames(file, 2, 48000));

    // B has been queueing all along, as every connected source does.
    const std::uintmax_t at_cut = file_frames(file, 2);
    // The position was read just before the switch, so the measured delay also holds whatever of
    // A's was written but not yet taken by the device. It can come out too long, but not too
    // short.
    router->set_active(b.audio);
    ASSERT_TRUE(wait_frames(file, 2, at_cut + 48000));
    player.stop();

    const std::vector<std::int16_t> got = test::read_channel(file, 2, 0);
    constexpr std::size_t WINDOW = 240;  // 5 ms
    // The second after the cut is searched in windows of 240 frames for the first that holds B's
    // tone, and for windows after it that still hold A's.
    const test::CutSeen cut = test::find_cut(got, at_cut, at_cut + 48000, 48000, A_HZ, B_HZ, WINDOW);
    ASSERT_TRUE(cut.b_seen) << "B's tone never reached the device";
    const std::size_t b_from = cut.b_from;
    // Both positions become doubles before the subtraction, so a negative difference would not
    // wrap round. If B starts 2400 frames after the cut, the delay is 2400 / 48 = 50 ms.
    const double delay_ms = (static_cast<double>(b_from) - static_cast<double>(at_cut)) / 48.0;
    EXPECT_LE(delay_ms, 100.0);
    EXPECT_TRUE(cut.a_after_b.empty())
        << "A's tone at " << (cut.a_after_b.empty() ? 0 : cut.a_after_b[0] - at_cut) / 48.0
        << " ms after the cut";
    // And B's tone is whole from a moment after its start to the end.
    std::vector<std::int16_t> tail(got.begin() + static_cast<std::ptrdiff_t>(b_from + WINDOW), got.end());
    // The tail starts one window late, which leaves the changeover itself out of the comparison.
    // No further skip is needed, as the stream was already running.
    const ToneCheck c = check_tone(tail, 48000, static_cast<int>(B_HZ));
    EXPECT_TRUE(c.found);
    EXPECT_GE(c.longest, 48000u / 2);
    std::printf("cut: B's tone at the device %.1f ms after the cut position\n", delay_ms);
}

TEST(RealDevice, AMissingLibraryIsNamedAndEndsThePlayer) {
    auto router = std::make_shared<AudioRouter>();
    StatusLog log;
    VirtualMicPlayer player(router, std::nullopt, log.callback(),
                            make_portaudio_backend({"/nonexistent/libportaudio.so.2"}));
    player.start();
    // The player has to end by itself here, as stop is not called before this wait.
    ASSERT_TRUE(player.wait_ended(20s));
    const auto texts = log.texts();
    ASSERT_EQ(texts.size(), 1u);
    // A search from the end that may only match at position 0 is a test for a prefix. What follows
    // is the loader's own message, whose wording differs between systems.
    EXPECT_EQ(texts[0].rfind("Audio: install PortAudio (/nonexistent/libportaudio.so.2: ", 0), 0u)
        << texts[0];
}

TEST(RealDevice, NoPlaybackDeviceSaysSoAndLeavesNoThreadRunning) {
    test::TempDir dir("qv-no-device");
    // The probe is a process of its own, so the environment without devices applies to it alone
    // and this process keeps its tap.
    test::ChildProcess probe({QV_VMIC_PROBE_PATH}, SoundTap::no_device_environment(dir.path()));
    ASSERT_TRUE(probe.started()) << probe.start_error();
    const std::optional<int> status = probe.wait_exit(60s);
    // An empty status means the probe did not end within the minute. It has to be ruled out before
    // the status is read below.
    ASSERT_TRUE(status) << probe.err();
    EXPECT_EQ(*status, 0) << probe.out() << probe.err();
    EXPECT_NE(probe.out().find("status: Audio: (no playback devices — install PortAudio)\n"),
              std::string::npos)
        << probe.out();
    EXPECT_NE(probe.out().find("ended; threads left: 0\n"), std::string::npos) << probe.out();
}

}  // namespace
}  // namespace qv
