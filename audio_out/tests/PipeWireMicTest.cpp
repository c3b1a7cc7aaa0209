// The PipeWire microphone node recorded by a real client (parecord, through
// pipewire-pulse) inside a private PipeWire session, with a decoy default
// sink and source, fed by the phone simulator through the real receiver.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio_out/PipeWireMicBackend.h"
#include "audio_out/PlaybackDevices.h"
#include "audio_out/PortAudioBackend.h"
#include "audio_out/VirtualMicPlayer.h"
#include "audio_out/tests/ToneSupport.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/PipeWireSession.h"
#include "testsupport/SoundTap.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToneAnalysis.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::check_tone;
using test::file_frames;
using test::Phone;
using test::StatusLog;
using test::ToneCheck;
using test::wait_frames;

// Runs a pactl command to its end (bounded); its standard output.
std::string pactl(std::vector<std::string> args) {
    args.insert(args.begin(), {"timeout", "5", "pactl"});
    test::ChildProcess p(args);
    p.wait_exit(10s);
    return p.out();
}

// parecord from one source into a raw file, started once the server shows it.
class Recorder {
public:
    Recorder(const std::string& source, const std::filesystem::path& file)
        : _p(std::vector<std::string>{"timeout", "60", "parecord", "--device=" + source, "--raw",
                                      "--format=s16le", "--rate=48000", "--channels=2", "--latency-msec=20",
                                      file.string()}) {}
    // Waits until the server lists the recording.
    bool wait_listed() {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            if (pactl({"list", "source-outputs"}).find("parecord") != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);  // the server takes its time to list a client; ask again
        }
        return false;
    }
    void stop() {
        _p.signal(SIGINT);
        _p.wait_exit(5s);
    }
    ~Recorder() { stop(); }

private:
    test::ChildProcess _p;
};

struct PipeWireMic : ::testing::Test {
    void SetUp() override {
        QV_REQUIRE_PIPEWIRE_SESSION();
        // A decoy that every fallback would land on: the default sink, and
        // its monitor as the default source.
        pactl({"load-module", "module-null-sink", "sink_name=qv_decoy"});
        pactl({"set-default-sink", "qv_decoy"});
        pactl({"set-default-source", "qv_decoy.monitor"});
        backend = make_microphone_backend(make_pipewire_mic_backend(), default_audio_backend());
    }
    // Starts the microphone and waits until it says it runs on the node.
    static ::testing::AssertionResult runs(VirtualMicPlayer& player, StatusLog& log) {
        player.start();
        if (log.wait_for("Audio → Quillmarsh Microphone (48000Hz 2ch)")) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << testing::PrintToString(log.texts());
    }
    std::shared_ptr<AudioBackend> backend;
};

TEST_F(PipeWireMic, TheNodeIsTheFirstDeviceAndTheAutomaticChoice) {
    const auto devices = list_playback_devices(*backend);
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices[0], (PlaybackDevice{0, "Quillmarsh Microphone"}));
    const VirtualMicChoice choice = pick_virtual_mic_device(*backend, std::nullopt);
    EXPECT_EQ(choice, (VirtualMicChoice{0, "Quillmarsh Microphone"}));
}

TEST_F(PipeWireMic, TheSimulatorsToneIsRecordedFromTheNodeAndACutSwitchesIt) {
    Phone a({"--tone", "440", "--sample-rate", "48000", "--channels", "2"});
    Phone b({"--tone", "660", "--sample-rate", "48000", "--channels", "2"});
    ASSERT_TRUE(a.ready && b.ready);
    auto router = std::make_shared<AudioRouter>();
    router->set_active(a.audio);
    StatusLog log;
    VirtualMicPlayer player(router, std::nullopt, log.callback(), backend);
    ASSERT_TRUE(runs(player, log));
    EXPECT_NE(pactl({"list", "short", "sources"}).find(PIPEWIRE_MIC_NODE_NAME), std::string::npos);

    test::TempDir dir("qv-pwmic");
    const std::filesystem::path file = dir.path() / "mic.raw";
    Recorder rec(PIPEWIRE_MIC_NODE_NAME, file);
    ASSERT_TRUE(rec.wait_listed());
    // Twelve seconds, of which five in a row must come through whole: the
    // first is the stream settling, and the rest leaves room for one break
    // that a machine busy with other work causes in the recorder.
    ASSERT_TRUE(wait_frames(file, 2, 48000 * 12));
    const std::uintmax_t cut_at = file_frames(file, 2);
    router->set_active(b.audio);
    ASSERT_TRUE(wait_frames(file, 2, cut_at + 48000 * 2));
    rec.stop();
    player.stop();
    // What the feed did, to tell its own gaps from the recorder's.
    const VirtualMicStats st = player.stats();
    const std::string feed = "; the feed: " + std::to_string(st.underflows) + " underflows, " +
                             std::to_string(st.silence_writes) + " silence writes, " +
                             std::to_string(st.backlog_chunks_dropped) +
                             " chunks over the backlog dropped, " + std::to_string(st.chunks_played) +
                             " played, longest write " + std::to_string(st.longest_write_us) + " us";

    const std::vector<std::int16_t> left = test::read_channel(file, 2, 0);
    const std::vector<std::int16_t> before(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(cut_at));
    const ToneCheck c = check_tone(before, 48000, 440, 48000);
    ASSERT_TRUE(c.found) << feed;
    EXPECT_GE(c.longest, 48000u * 5) << "breaks: " << c.breaks << feed;
    EXPECT_NEAR(c.frequency_hz, 440.0, 1.0);

    // After the cut, B's tone, and A's no more.
    const std::vector<std::int16_t> after(left.begin() + static_cast<std::ptrdiff_t>(cut_at + 24000),
                                          left.end());
    const ToneCheck cb = check_tone(after, 48000, 660);
    ASSERT_TRUE(cb.found);
    EXPECT_NEAR(cb.frequency_hz, 660.0, 1.0);
    EXPECT_FALSE(check_tone(after, 48000, 440).found);
}

// The daemon stops taking samples for a while without a word of it (here
// it is stopped outright, as a machine busy elsewhere or a suspended VM
// does for a moment): once it takes them again, so does the microphone.
TEST_F(PipeWireMic, TheToneComesBackAfterTheGraphStalled) {
    const char* daemon = std::getenv("QV_PIPEWIRE_DAEMON_PID");
    ASSERT_NE(daemon, nullptr);
    const pid_t daemon_pid = static_cast<pid_t>(std::stol(daemon));
    Phone a({"--tone", "440", "--sample-rate", "48000", "--channels", "2"});
    ASSERT_TRUE(a.ready);
    auto router = std::make_shared<AudioRouter>();
    router->set_active(a.audio);
    StatusLog log;
    VirtualMicPlayer player(router, std::nullopt, log.callback(), backend);
    ASSERT_TRUE(runs(player, log));
    test::TempDir dir("qv-pwmic");
    const std::filesystem::path file = dir.path() / "mic.raw";
    Recorder rec(PIPEWIRE_MIC_NODE_NAME, file);
    ASSERT_TRUE(rec.wait_listed());
    ASSERT_TRUE(wait_frames(file, 2, 48000 * 2));

    ASSERT_EQ(::kill(daemon_pid, SIGSTOP), 0);
    std::this_thread::sleep_for(600ms);  // well past any wait of the feed's for room
    ASSERT_EQ(::kill(daemon_pid, SIGCONT), 0);

    const std::uintmax_t resumed_at = file_frames(file, 2);
    ASSERT_TRUE(wait_frames(file, 2, resumed_at + 48000 * 4));
    rec.stop();
    player.stop();
    const std::vector<std::int16_t> left = test::read_channel(file, 2, 0);
    // The last three seconds, from one second after the recording came back.
    const std::vector<std::int16_t> after(left.begin() + static_cast<std::ptrdiff_t>(resumed_at + 48000),
                                          left.end());
    // A whole second of it unbroken: the feed runs again. (On a machine of
    // two cores the graph and the recorder still catch up for a while
    // after such a stall, with a break or two in these seconds.)
    const ToneCheck c = check_tone(after, 48000, 440);
    ASSERT_TRUE(c.found) << "silence after the stall";
    EXPECT_GE(c.longest, 48000u) << "breaks: " << c.breaks;
}

}  // namespace
}  // namespace qv
