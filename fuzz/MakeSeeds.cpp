// Seed corpora for the fuzz targets, from the phone simulator's real
// traffic on loopback:
//     qv_fuzz_seeds OUTDIR
// runs one simulator (small pictures, frequent IDRs), records the start of
// its media stream and a control session, and writes
//     OUTDIR/stream/   the stream from its first byte, cut at three lengths
//     OUTDIR/h264/     access units as the queue hands them out (parameter
//                      sets in front of the IDR), and the elementary stream
//     OUTDIR/control/  the hello and the reply lines of one session, alone
//                      and together
// Exits non-zero when the simulator or its traffic cannot be had.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/TcpConnection.h"
#include "testsupport/PhoneSimProcess.h"
#include "zt6s/ControlProtocol.h"
#include "zt6s/StreamFormat.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

void write_file(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}
void write_file(const fs::path& path, const Bytes& b) { write_file(path, b.data(), b.size()); }
void write_file(const fs::path& path, const std::string& s) { write_file(path, s.data(), s.size()); }

// Reads until `want` bytes have come or the deadline has passed.
Bytes record(qv::TcpConnection& c, std::size_t want, std::chrono::milliseconds deadline) {
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::uint8_t buf[65536];
    c.set_read_timeout(200ms);
    while (out.size() < want && std::chrono::steady_clock::now() < end) {
        const auto r = c.recv_some({buf, std::min(sizeof buf, want - out.size())});
        if (r.status == qv::RecvStatus::data) out.insert(out.end(), buf, buf + r.size);
        if (r.status == qv::RecvStatus::closed || r.status == qv::RecvStatus::error) break;
    }
    return out;
}

std::string read_line(qv::TcpConnection& c) {
    std::string line;
    c.set_read_timeout(3000ms);
    for (;;) {
        std::uint8_t b;
        if (c.recv_some({&b, 1}).status != qv::RecvStatus::data) return line;
        line += static_cast<char>(b);
        if (b == '\n') return line;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qv_fuzz_seeds OUTDIR\n");
        return 2;
    }
    const fs::path out = argv[1];
    for (const char* d : {"stream", "h264", "control"}) fs::create_directories(out / d);

    qv::test::PhoneSimProcess sim("127.0.0.1", {"--no-beacon", "--quiet", "--width", "192", "--height", "108",
                                                "--gop", "8", "--audio-chunk-ms", "10"});
    if (!sim.wait_ready(20s)) {
        std::fprintf(stderr, "qv_fuzz_seeds: the phone simulator did not start: %s\n", sim.err().c_str());
        return 1;
    }

    // The media stream.
    auto stream = qv::TcpConnection::connect("127.0.0.1", sim.stream_port(), 3000ms);
    if (!stream.ok) {
        std::fprintf(stderr, "qv_fuzz_seeds: stream: %s\n", stream.message.c_str());
        return 1;
    }
    const Bytes bytes = record(stream.connection, 160 * 1024, 4000ms);
    if (bytes.size() < qv::HANDSHAKE_SIZE + 64) {
        std::fprintf(stderr, "qv_fuzz_seeds: only %zu stream bytes\n", bytes.size());
        return 1;
    }
    for (std::size_t n : {std::size_t{512}, std::size_t{16384}, bytes.size()}) {
        const std::size_t len = std::min(n, bytes.size());
        write_file(out / "stream" / ("head_" + std::to_string(len)), bytes.data(), len);
    }

    // Its video packets, as access units the way the queue hands them out.
    std::span<const std::uint8_t> rest(bytes);
    rest = rest.subspan(qv::HANDSHAKE_SIZE);
    Bytes config, elementary;
    int unit = 0;
    while (auto h = qv::parse_packet_header(rest)) {
        rest = rest.subspan(qv::PACKET_HEADER_SIZE);
        if (h->size > rest.size()) break;
        const auto payload = rest.first(h->size);
        rest = rest.subspan(h->size);
        if (h->type == qv::TYPE_CONFIG) {
            config.assign(payload.begin(), payload.end());
            elementary.insert(elementary.end(), payload.begin(), payload.end());
        } else if (h->type == qv::TYPE_IDR || h->type == qv::TYPE_P) {
            Bytes au = h->type == qv::TYPE_IDR ? config : Bytes{};
            au.insert(au.end(), payload.begin(), payload.end());
            elementary.insert(elementary.end(), payload.begin(), payload.end());
            if (unit < 24) write_file(out / "h264" / ("unit_" + std::to_string(unit++)), au);
        }
    }
    write_file(out / "h264" / "elementary", elementary);

    // A control session: every reply to a round of commands.
    auto control = qv::TcpConnection::connect("127.0.0.1", sim.control_port(), 3000ms);
    if (!control.ok) {
        std::fprintf(stderr, "qv_fuzz_seeds: control: %s\n", control.message.c_str());
        return 1;
    }
    std::string session = read_line(control.connection);
    write_file(out / "control" / "hello", session);
    const std::vector<std::pair<std::string, nlohmann::ordered_json>> commands = {
        {"state", nlohmann::ordered_json::object()},
        {"set_zoom", {{"v", 2.5}}},
        {"set_iso", {{"v", 800}}},
        {"torch", {{"v", true}}},
        {"camera", {{"v", "FRONT"}}},
        {"studio_banks", nlohmann::ordered_json::object()},
        {"request_keyframe", nlohmann::ordered_json::object()},
        {"no_such_command", nlohmann::ordered_json::object()},
    };
    int reply = 0;
    for (const auto& [name, args] : commands) {
        const std::string line = qv::write_request_line(name, args);
        control.connection.set_write_timeout(3000ms);
        if (!control.connection.send_all({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()})
                 .ok)
            break;
        const std::string answer = read_line(control.connection);
        if (answer.empty()) break;
        write_file(out / "control" / ("reply_" + std::to_string(reply++)), "ZT6C\n" + answer);
        session += answer;
    }
    write_file(out / "control" / "session", session);
    std::fprintf(stderr, "qv_fuzz_seeds: %zu stream bytes, %d access units, %d control replies in %s\n",
                 bytes.size(), unit, reply, out.string().c_str());
    return reply > 0 && unit > 0 ? 0 : 1;
}
