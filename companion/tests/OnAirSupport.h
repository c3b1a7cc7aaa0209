#pragma once
// Real parts for the on-air tests: phone simulators as child processes and
// the record that the test camera library writes of every picture it gets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/PhoneSimProcess.h"
#include "testsupport/TempDir.h"

namespace qv::test {

// One simulated phone on a loopback address, on a free port pair (or on
// `port`). Called from the test's thread.
class SimPhone {
public:
    SimPhone(const std::string& host, const std::string& name, std::vector<std::string> extra = {},
             int port = 0)
        : _host(host) {
        std::vector<std::string> options = {"--name", name, "--no-beacon", "--quiet"};
        options.insert(options.end(), extra.begin(), extra.end());
        _sim = std::make_unique<PhoneSimProcess>(host, options, port);
        if (_sim->wait_ready(std::chrono::seconds(20))) _port = _sim->stream_port();
    }
    bool ready() const { return _port > 0; }
    int port() const { return _port; }
    const std::string& host() const { return _host; }
    std::string key() const { return _host + ":" + std::to_string(_port); }
    void kill() { _sim.reset(); }

private:
    std::string _host;
    int _port = 0;
    std::unique_ptr<PhoneSimProcess> _sim;
};

// A loopback port that nothing listens on (bound once, then released).
inline int dead_port(const char* host) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, host, &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

struct Rgb {
    int b = 0, g = 0, r = 0;
    bool is_black() const { return b == 0 && g == 0 && r == 0; }
    bool near(int bb, int gg, int rr, int tol = 6) const {
        return std::abs(b - bb) <= tol && std::abs(g - gg) <= tol && std::abs(r - rr) <= tol;
    }
};

struct CameraSend {
    double t = 0;
    int width = 0, height = 0;
    Rgb centre, left, right, top, bottom;
    std::string hash;

    // The idle card is a flat dark grey at its edges.
    bool is_idle() const {
        return left.near(28, 28, 32, 2) && right.near(28, 28, 32, 2) && top.near(28, 28, 32, 2);
    }
    // A portrait picture is letterboxed with black bars at left and right.
    bool is_portrait_picture() const { return left.is_black() && right.is_black() && !centre.is_black(); }
    bool is_landscape_picture() const { return !is_idle() && !left.is_black() && !right.is_black(); }
};

inline std::vector<CameraSend> read_camera_log(const std::string& path) {
    std::vector<CameraSend> out;
    std::ifstream in(path);
    std::string line;
    const std::regex rx(
        "send ([0-9.]+) (\\d+) (\\d+) C=(\\d+),(\\d+),(\\d+) L=(\\d+),(\\d+),(\\d+) R=(\\d+),(\\d+),(\\d+) "
        "T=(\\d+),(\\d+),(\\d+) B=(\\d+),(\\d+),(\\d+) H=([0-9a-f]+)");
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, rx)) continue;
        CameraSend s;
        s.t = std::stod(m[1]);
        s.width = std::stoi(m[2]);
        s.height = std::stoi(m[3]);
        Rgb* boxes[] = {&s.centre, &s.left, &s.right, &s.top, &s.bottom};
        for (int i = 0; i < 5; ++i)
            *boxes[i] = {std::stoi(m[4 + 3 * i]), std::stoi(m[5 + 3 * i]), std::stoi(m[6 + 3 * i])};
        s.hash = m[19];
        out.push_back(s);
    }
    return out;
}

// Pictures per second over the sends in [from, to) of the log.
inline double send_rate(const std::vector<CameraSend>& sends, std::size_t from, std::size_t to) {
    if (to <= from + 1 || to > sends.size()) return 0;
    return (to - from - 1) / (sends[to - 1].t - sends[from].t);
}

// A fresh directory, left in place after the test.
inline std::string temp_dir(const std::string& stem) {
    const auto dir = make_temp_dir(stem);
    return dir.empty() ? std::string("/tmp") : dir.string();
}

}  // namespace qv::test
