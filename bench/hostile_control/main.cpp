// What a hostile phone's control replies cost, side by side in one run:
//   - a reply of 1 MiB (the line limit) read by the control client over
//     loopback, against the same reply read one byte per receive (how the
//     client read before) and against memcpy of 1 MiB;
//   - a reply of 500,000 nested arrays refused by parse_reply, against
//     parsing (and copying into a state) a reply nested 64 levels, the
//     deepest accepted, and a flat reply of the same size as the refused one.
// The ratio lines at the end divide the times.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "net/TcpListener.h"
#include "zt6s/ControlClient.h"
#include "zt6s/ControlProtocol.h"

namespace {

using namespace std::chrono_literals;

// Used both for the reply's length and for the byte rates, so one iteration counts as exactly
// 1,048,576 bytes.
const std::size_t MIB = std::size_t{1} << 20;

std::string one_mib_reply() {
    // The two JSON pieces take 22 and 2 bytes, so with MIB - 40 letters the object is MIB - 16
    // bytes long. The resize adds 15 spaces, which JSON allows after the closing brace, and the
    // newline brings the line to exactly MIB.
    std::string r = "{\"ok\": true, \"blob\": \"" + std::string(MIB - 40, 'x') + "\"}";
    r.resize(MIB - 1, ' ');
    return r + "\n";
}

// A phone on loopback that answers every request line with `reply`.
class Phone {
public:
    // The thread starts last, because _serve() uses both the listener and the reply from its first
    // moments. Port 0 lets the system choose a free port, which port() then reports.
    explicit Phone(std::string reply) : _reply(std::move(reply)) {
        auto l = qv::TcpListener::listen("127.0.0.1", 0);
        _listener = std::move(l.listener);
        _thread = std::thread([this] { _serve(); });
    }
    // _serve() can be blocked in accept or in a receive, hence a shutdown for the listener and one
    // for the connection before the join. Destroying a std::thread that is still joinable would
    // end the program.
    ~Phone() {
        _listener.shutdown();
        if (auto* c = _conn.load()) c->shutdown();
        _thread.join();
    }
    int port() const { return _listener.port(); }

private:
    void _serve() {
        auto a = _listener.accept(0ms);
        if (!a.ok) return;
        qv::TcpConnection c = std::move(a.connection);
        _conn = &c;
        c.set_read_timeout(0ms);
        // Goes out before any request is read, so a client has to take this line off the stream
        // before its first reply.
        const std::string hello = "ZT6C bench\n";
        c.send_all({reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size()});
        std::uint8_t buf[4096];
        for (;;) {
            const auto r = c.recv_some(buf);
            if (!r.ok()) break;
            // Replies are counted by newlines and not by receives: a request split over two
            // receives gets one reply, and two requests in one receive get two.
            for (std::size_t i = 0; i < r.size; ++i)
                if (buf[i] == '\n')
                    c.send_all({reinterpret_cast<const std::uint8_t*>(_reply.data()), _reply.size()});
        }
        // The pointer refers to a local of this function, so it is withdrawn before that local
        // goes out of scope.
        _conn = nullptr;
    }
    std::string _reply;
    qv::TcpListener _listener;
    std::atomic<qv::TcpConnection*> _conn{nullptr};
    std::thread _thread;
};

void BM_Reply1MiB_ControlClient(benchmark::State& state) {
    Phone phone(one_mib_reply());
    qv::ControlClient client;
    // Passes one less than the port the phone listens on, unlike the raw connection in the
    // byte-per-receive benchmark. With the phone on 40001 the client is given 40000.
    if (!client.connect("127.0.0.1", phone.port() - 1).ok) {
        state.SkipWithError("connect failed");
        return;
    }
    for (auto _ : state) {
        auto r = client.cmd("state");
        if (!r.ok) state.SkipWithError(r.message.c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * MIB);
}
// Wall time is needed because the reply is sent by the phone's thread, whose work this thread's
// CPU time would miss. UseRealTime also appends "/real_time" to the benchmark's name, which the
// ratio lines must include.
BENCHMARK(BM_Reply1MiB_ControlClient)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same exchange, the reply read one byte per receive.
void BM_Reply1MiB_BytePerReceive(benchmark::State& state) {
    Phone phone(one_mib_reply());
    auto c = qv::TcpConnection::connect("127.0.0.1", phone.port(), 2000ms);
    c.connection.set_read_timeout(5000ms);
    // Makes one receive call per byte, over a million for one reply. The newline is dropped, and a
    // failed receive returns whatever had arrived until then.
    const auto read_line = [&] {
        std::string line;
        for (;;) {
            std::uint8_t b;
            if (!c.connection.recv_some({&b, 1}).ok()) return line;
            if (b == '\n') return line;
            line += static_cast<char>(b);
        }
    };
    // Takes off the greeting. Left in the stream, it would be read as the first reply and each
    // real reply would come one iteration late.
    read_line();
    const std::string req = qv::write_request_line("state", nlohmann::ordered_json::object());
    for (auto _ : state) {
        c.connection.send_all({reinterpret_cast<const std::uint8_t*>(req.data()), req.size()});
        auto reply = qv::parse_reply(qv::clean_line(read_line()));
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(state.iterations() * MIB);
}
BENCHMARK(BM_Reply1MiB_BytePerReceive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy1MiB(benchmark::State& state) {
    std::string a(MIB, 'x'), b(MIB, 'y');
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), MIB);
        // Makes the compiler treat the copied bytes as observed, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * MIB);
}
BENCHMARK(BM_Memcpy1MiB)->Unit(benchmark::kMillisecond);

// The enclosing object is a level too: nested(2) gives {"ok": true, "deep": [[0]]}, three levels
// deep.
std::string nested(int levels) {
    return "{\"ok\": true, \"deep\": " + std::string(levels, '[') + "0" + std::string(levels, ']') + "}";
}

void BM_Refuse500kNestedArrays(benchmark::State& state) {
    const std::string line = nested(500000);
    for (auto _ : state) {
        auto r = qv::parse_reply(line);
        // An accepted reply would mean the loop timed a full parse and not a refusal, so the run
        // is marked as an error.
        if (r.ok) state.SkipWithError("accepted");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Refuse500kNestedArrays)->Unit(benchmark::kMicrosecond);

void BM_ParseAndMerge64Levels(benchmark::State& state) {
    // One less than the limit, since the outer object supplies the last level.
    const std::string line = nested(qv::MAX_REPLY_NESTING - 1);
    for (auto _ : state) {
        auto r = qv::parse_reply(line);
        nlohmann::json merged = nlohmann::json::object();
        // Assigning a json value copies its whole tree, so this step walks all the nested levels
        // again after the parse.
        for (const auto& [k, v] : r.reply.items()) merged[k] = v;
        benchmark::DoNotOptimize(merged);
    }
}
BENCHMARK(BM_ParseAndMerge64Levels)->Unit(benchmark::kMicrosecond);

void BM_ParseFlatReplyOfTheSameSize(benchmark::State& state) {
    // Comes to 1,000,024 bytes against 1,000,023 for the 500,000 nested arrays, so the two times
    // compare equal amounts of text.
    const std::string line = "{\"ok\": true, \"flat\": \"" + std::string(1000000, 'x') + "\"}";
    for (auto _ : state) {
        auto r = qv::parse_reply(line);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ParseFlatReplyOfTheSameSize)->Unit(benchmark::kMicrosecond);

// Collects each run's real time per iteration for the ratio lines.
class Ratios : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The adjusted time is in the benchmark's own unit, so it is brought to nanoseconds before
        // runs in ms and us are divided by each other: 2.5 ms is stored as 2.5e6. A later run of
        // the same name replaces the earlier one.
        for (const auto& r : runs) _ns[r.benchmark_name()] = r.GetAdjustedRealTime() * unit_ns(r.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto ratio = [&](const char* what, const std::string& a, const std::string& b) {
            // A benchmark left out by a command-line filter has no entry, and its ratio line is
            // then skipped. count() is asked first because operator[] would insert a zero.
            if (!_ns.count(a) || !_ns.count(b) || _ns[b] == 0) return;
            std::printf("%s: %.3g ms against %.3g ms, ratio %.3g\n", what, _ns[a] / 1e6, _ns[b] / 1e6,
                        _ns[a] / _ns[b]);
        };
        ratio("1 MiB reply, client / one byte per receive", "BM_Reply1MiB_ControlClient/real_time",
              "BM_Reply1MiB_BytePerReceive/real_time");
        // The memcpy benchmark is registered without UseRealTime, so its name carries no suffix.
        ratio("1 MiB reply, client / memcpy", "BM_Reply1MiB_ControlClient/real_time", "BM_Memcpy1MiB");
        ratio("500k nested arrays refused / 64 levels parsed and merged", "BM_Refuse500kNestedArrays",
              "BM_ParseAndMerge64Levels");
        ratio("500k nested arrays refused / flat 1 MB reply parsed", "BM_Refuse500kNestedArrays",
              "BM_ParseFlatReplyOfTheSameSize");
    }

private:
    static double unit_ns(benchmark::TimeUnit u) {
        switch (u) {
            case benchmark::kSecond:
                return 1e9;
            case benchmark::kMillisecond:
                return 1e6;
            case benchmark::kMicrosecond:
                return 1e3;
            default:
                return 1;
        }
    }
    std::map<std::string, double> _ns;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Ratios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
