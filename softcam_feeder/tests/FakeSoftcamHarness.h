/*
 * Gives tests two views of the loaded library: its live state through entry points, and its past
 * activity through the log text. FakeSoftcam looks up those entry points on first use and forwards
 * each call to them; their state outlives a single test, so a test that counts from zero calls
 * reset() first. read_log() turns the log into LogLine records and sends_of() narrows those to the
 * sends. As pictures may arrive from other threads, eventually() serves to wait for a count or a
 * log line to appear.
 */
#pragma once
// Test-side access to the test camera library: loads <softcam_test_bin>/
// softcam.dll once for the whole test process (so its counters survive the
// loads and unloads of each SoftcamSink), plus small helpers for waiting,
// temporary directories, environment variables and the library's log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/BgrFrame.h"
#include "platform/DynamicLibrary.h"
#include "softcam_feeder/tests/fake_softcam/FakeSoftcam.h"

namespace qv::testing {

using fake_softcam::FakeSoftcamStats;
using fake_softcam::FrameSignature;

inline std::filesystem::path fake_softcam_dir() { return QV_FAKE_SOFTCAM_DIR; }
inline std::filesystem::path fake_softcam_incomplete_dir() { return QV_FAKE_SOFTCAM_INCOMPLETE_DIR; }

class FakeSoftcam {
public:
    // Built on the first call, so a test program that never asks for it never loads the library. A
    // failed load or lookup aborts the process instead of failing one test.
    static FakeSoftcam& instance() {
        static FakeSoftcam fake;
        return fake;
    }

    FakeSoftcamStats stats() const {
        FakeSoftcamStats s{};
        _stats(&s);
        return s;
    }
    void reset() const { _reset(); }
    void hold_sends(bool on) const { _hold(on ? 1 : 0); }
    void fail_create(bool on) const { _fail_create(on ? 1 : 0); }

    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<unsigned char> bgr;
    };
    // Asks for the size with a null buffer, then copies. If the buffer was sized for 1280x720
    // (2764800 bytes) and a 640x480 picture (921600 bytes) lands in between, the returned size
    // differs and the loop measures again. A size of 0 skips the copy and leaves bgr empty.
    Picture last_picture() const {
        Picture p;
        std::size_t size = _copy(nullptr, 0, &p.width, &p.height);
        p.bgr.resize(size);
        // A send may land in between; retry until the copy fits.
        while (size != 0 && _copy(p.bgr.data(), p.bgr.size(), &p.width, &p.height) != p.bgr.size()) {
            size = _copy(nullptr, 0, &p.width, &p.height);
            p.bgr.resize(size);
        }
        return p;
    }

private:
    FakeSoftcam() {
        auto opened = DynamicLibrary::open(fake_softcam_dir() / "softcam.dll");
        if (!opened.ok()) {
            std::fprintf(stderr, "cannot load the test camera library: %s\n", opened.message.c_str());
            std::abort();
        }
        // Must come before the lookups, since resolve() reads _library.
        _library = std::move(opened.library);
        _stats = resolve<fake_softcam::FakeScStatsFn>(fake_softcam::FAKE_SC_STATS);
        _reset = resolve<fake_softcam::FakeScResetFn>(fake_softcam::FAKE_SC_RESET);
        _copy = resolve<fake_softcam::FakeScCopyLastFrameFn>(fake_softcam::FAKE_SC_COPY_LAST_FRAME);
        _hold = resolve<fake_softcam::FakeScHoldSendsFn>(fake_softcam::FAKE_SC_HOLD_SENDS);
        _fail_create = resolve<fake_softcam::FakeScFailCreateFn>(fake_softcam::FAKE_SC_FAIL_CREATE);
    }
    // Fn has to match the exported function's real signature: the cast from a plain address is
    // unchecked.
    template <class Fn>
    Fn resolve(const char* name) {
        auto sym = _library->symbol(name);
        if (!sym.ok()) {
            std::fprintf(stderr, "test camera library: %s\n", sym.message.c_str());
            std::abort();
        }
        return reinterpret_cast<Fn>(sym.address);
    }

    // Owns the library; the function pointers below are usable only while it stays loaded.
    std::unique_ptr<DynamicLibrary> _library;
    fake_softcam::FakeScStatsFn _stats = nullptr;
    fake_softcam::FakeScResetFn _reset = nullptr;
    fake_softcam::FakeScCopyLastFrameFn _copy = nullptr;
    fake_softcam::FakeScHoldSendsFn _hold = nullptr;
    fake_softcam::FakeScFailCreateFn _fail_create = nullptr;
};

// Polls `done` until it holds or the deadline passes; true when it held.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The condition is tested before the clock, so done() runs at least once even with a zero
    // deadline, and once more after the last sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class TempDir {
public:
    TempDir() {
        // Keeps names apart when two directories are made within one clock tick.
        static int counter = 0;
        // Null when no test is running; the name then ends in "x".
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "qv_softcam_" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" +
                           std::to_string(++counter) + "_" + (info ? info->name() : "x");
        // Parameterised test names contain a slash: "Fits/0" would become a nested directory, so
        // it turns into "Fits_0".
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        _path = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(_path);
    }
    ~TempDir() {
        // Taking an error code keeps remove_all from throwing out of the destructor; a directory
        // that cannot be removed is left behind.
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    const std::filesystem::path& path() const { return _path; }

private:
    std::filesystem::path _path;
};

// Sets an environment variable for the scope of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : _name(name) {
#ifdef _WIN32
        _putenv_s(name, value.c_str());
#else
        setenv(name, value.c_str(), 1);
#endif
    }
    ~ScopedEnv() {
#ifdef _WIN32
        // On Windows an empty value deletes the variable, which matches unsetenv below.
        _putenv_s(_name.c_str(), "");
#else
        unsetenv(_name.c_str());
#endif
    }

private:
    std::string _name;
};

inline BgrFramePtr solid_frame(int w, int h, unsigned char b, unsigned char g, unsigned char r) {
    auto f = std::make_shared<BgrFrame>(w, h);
    for (std::size_t i = 0; i < f->data.size(); i += 3) {
        f->data[i] = b;
        f->data[i + 1] = g;
        f->data[i + 2] = r;
    }
    return f;
}

inline std::uint64_t frame_hash(const BgrFrame& f) {
    return fake_softcam::picture_hash(f.data.data(), f.data.size());
}

// One line of the test library's log.
struct LogLine {
    std::string kind;  // create, send, delete
    double t = 0;
    int width = 0;
    int height = 0;
    int centre[3] = {0, 0, 0};
    std::uint64_t hash = 0;
};

// A file that cannot be opened reads as empty text and gives an empty list, so callers can poll
// before the log exists.
inline std::vector<LogLine> read_log(const std::filesystem::path& file) {
    std::vector<LogLine> out;
    std::ifstream in(file, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only whole lines: the last one may still be on its way.
    all.erase(all.find_last_of('\n') == std::string::npos ? 0 : all.find_last_of('\n') + 1);
    std::istringstream lines(all);
    std::string text;
    while (std::getline(lines, text)) {
        std::istringstream words(text);
        LogLine line;
        // Skips lines without a kind and three numbers, such as "send 1.5 1280".
        if (!(words >> line.kind >> line.t >> line.width >> line.height)) continue;
        std::string field;
        while (words >> field) {
            if (field.rfind("C=", 0) == 0) {
                std::sscanf(field.c_str(), "C=%d,%d,%d", &line.centre[0], &line.centre[1], &line.centre[2]);
            } else if (field.rfind("H=", 0) == 0) {
                // Drops the "H=" and reads the rest as hexadecimal, so "H=ff" gives 255; text that
                // is not hexadecimal makes stoull throw.
                line.hash = std::stoull(field.substr(2), nullptr, 16);
            }
        }
        out.push_back(line);
    }
    return out;
}

inline std::vector<LogLine> sends_of(const std::vector<LogLine>& log) {
    std::vector<LogLine> out;
    for (const auto& l : log) {
        if (l.kind == "send") out.push_back(l);
    }
    return out;
}

}  // namespace qv::testing
