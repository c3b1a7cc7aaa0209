#include "testsupport/SoundTap.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

namespace qv::test {

namespace {

bool write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

std::string jack_device(const std::string& id) {
    return "pcm." + id +
           " {\n"
           "  type jack\n"
           "  playback_ports { 0 system:playback_1  1 system:playback_2 }\n"
           "}\n";
}

// Waits until `server` (the child running it) answers as running; on
// failure says why. jack_wait's own wait gives up at the first refused
// connection, so its check is asked again until the deadline.
bool server_answers(ChildProcess& server, const std::string& name, const std::vector<std::string>& env,
                    std::string& why) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string last;
    while (std::chrono::steady_clock::now() < until) {
        if (server.wait_exit(std::chrono::milliseconds(0))) {
            why = "the server ended";
            return false;
        }
        ChildProcess check({"jack_wait", "-s", name, "-c"}, env);
        if (!check.started()) {
            why = "jack_wait: " + check.start_error();
            return false;
        }
        check.wait_exit(std::chrono::seconds(10));
        last = check.out();
        if (last.rfind("running", 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the server is still starting
    }
    why = "not running after 20 s: " + last;
    return false;
}

}  // namespace

namespace {
std::mutex g_tap_lock;
std::unique_ptr<SoundTap> g_tap;

// The test programs end with quick_exit, which runs no destructors: the
// server is stopped in order here, as the destructor would at exit.
void stop_process_tap() {
    std::lock_guard lk(g_tap_lock);
    g_tap.reset();
}
}  // namespace

SoundTap* SoundTap::process_tap(std::string* message) {
    std::unique_ptr<SoundTap>& tap = g_tap;
    static std::string failure;
    std::lock_guard lk(g_tap_lock);
    if (tap) return tap.get();
    if (!failure.empty()) {
        if (message) *message = failure;
        return nullptr;
    }

    auto t = std::make_unique<SoundTap>();
    t->_dir = make_temp_dir("qv-sound-tap");
    if (t->_dir.empty()) {
        failure = "no temporary directory";
        if (message) *message = failure;
        return nullptr;
    }
    const std::string server = "qv-tap-" + std::to_string(::getpid());
    const std::filesystem::path conf = t->_dir / "asound.conf";
    const std::string text = jack_device(DECOY_DEVICE) + jack_device("tap_sink") + "pcm." +
                             std::string(TAP_DEVICE) +
                             " {\n"
                             "  type file\n"
                             "  slave.pcm \"plug:tap_sink\"\n"
                             "  file \"" +
                             (t->_dir / "tap-%r-%c.raw").string() +
                             "\"\n"
                             "  format \"raw\"\n"
                             "}\n";
    if (!write_text(conf, text)) {
        failure = "cannot write " + conf.string();
        if (message) *message = failure;
        return nullptr;
    }
    t->_environment = {
        "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + conf.string(),
        "JACK_DEFAULT_SERVER=" + server,
        "JACK_NO_START_SERVER=1",
        "JACK_NO_AUDIO_RESERVATION=1",
    };
    t->_server = std::make_unique<ChildProcess>(
        // The server is told to end when the thread that started it ends, so
        // a test process that dies leaves none behind. It must end on its
        // own terms: a server that is killed keeps its place in JACK's
        // registry of at most eight servers, and its shared memory, for good.
        // Real-time scheduling where the system allows it (as root it does),
        // so the dummy driver keeps its clock while a loaded machine makes
        // other threads wait; without it the server runs on regardless.
        std::vector<std::string>{"setpriv", "--pdeathsig", "TERM", "jackd", "-R", "-P", "70", "-n", server,
                                 "-d", "dummy", "-r", std::to_string(SERVER_RATE_HZ), "-p", "256"},
        t->_environment);
    std::string why;
    if (!t->_server->started() || !server_answers(*t->_server, server, t->_environment, why)) {
        failure = "the JACK server did not start (" + why + "); the server said: " + t->_server->err();
        if (message) *message = failure;
        return nullptr;
    }
    for (const std::string& entry : t->_environment) {
        const std::size_t eq = entry.find('=');
        ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    tap = std::move(t);
    std::at_quick_exit(stop_process_tap);
    return tap.get();
}

SoundTap::~SoundTap() {
    if (!_server) return;
    _server->signal(SIGTERM);
    _server->wait_exit(std::chrono::seconds(10));
}

std::filesystem::path SoundTap::tap_file(int rate, int channels) const {
    return _dir / ("tap-" + std::to_string(rate) + "-" + std::to_string(channels) + ".raw");
}

std::vector<std::string> SoundTap::no_device_environment(const std::filesystem::path& dir) {
    // ALSA's own configuration with no card and no user file (PortAudio
    // 19.6 aborts on a configuration without ALSA's base definitions), and
    // no JACK server under that name.
    return {
        "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf",
        "HOME=" + dir.string(),
        "XDG_CONFIG_HOME=" + dir.string(),
        "JACK_DEFAULT_SERVER=qv-no-server-" + std::to_string(::getpid()),
        "JACK_NO_START_SERVER=1",
    };
}

std::vector<std::int16_t> read_channel(const std::filesystem::path& file, int channels, int channel) {
    const std::vector<std::uint8_t> bytes = read_file(file);
    std::vector<std::int16_t> out;
    const std::size_t frame = 2 * static_cast<std::size_t>(channels);
    out.reserve(bytes.size() / frame);
    for (std::size_t i = 0; i + frame <= bytes.size(); i += frame) {
        const std::size_t at = i + 2 * static_cast<std::size_t>(channel);
        out.push_back(static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8)));
    }
    return out;
}

}  // namespace qv::test
