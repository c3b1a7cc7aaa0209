// Key scan and queue cost per access unit, against memcpy of the same bytes.
//
// Access units are synthetic but shaped like the encoder's output: a start
// code, a slice NAL header, then entropy-coded bytes (uniformly random) with
// emulation prevention applied, so no start code appears inside the slice
// data, exactly as in a real stream. Non-key units hold no IDR slice, so the
// scan runs over every byte (its worst case). Sizes are typical of 720p and
// 1080p at 30 fps and 4-8 Mbit/s.
//
// Every benchmark runs beside its memcpy twin in the same process; the
// ratio lines at the end divide the two times per unit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "zt6s/FrameBuffer.h"
#include "zt6s/StreamFormat.h"

namespace {

struct Unit {
    const char* label;
    std::size_t size;
    bool key;
};

const Unit UNITS[] = {
    {"720p P", 16 * 1024, false},
    {"720p IDR", 120 * 1024, true},
    {"1080p P", 40 * 1024, false},
    {"1080p IDR", 300 * 1024, true},
};

std::vector<std::uint8_t> make_unit(std::size_t size, bool key) {
    std::mt19937 rng(static_cast<unsigned>(size));
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> out{0, 0, 0, 1, static_cast<std::uint8_t>(key ? 0x65 : 0x41)};
    while (out.size() < size) {
        const auto b = static_cast<std::uint8_t>(byte(rng));
        const std::size_t n = out.size();
        if (n >= 2 && out[n - 1] == 0 && out[n - 2] == 0 && b <= 3) out.push_back(3);
        out.push_back(b);
    }
    out.resize(size);
    return out;
}

void BM_memcpy(benchmark::State& state, const Unit* u) {
    const auto src = make_unit(u->size, u->key);
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}

void BM_is_idr_nal(benchmark::State& state, const Unit* u) {
    // The scan runs on non-key (type 2) units only; a key unit is found at
    // its first NAL header, so scan the non-key shape of every size.
    const auto src = make_unit(u->size, false);
    for (auto _ : state) benchmark::DoNotOptimize(qv::is_idr_nal(src));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}

void BM_push_pop(benchmark::State& state, const Unit* u) {
    const auto payload = qv::SharedBytes::copy_of(make_unit(u->size, u->key));
    const int type = u->key ? qv::TYPE_IDR : qv::TYPE_P;
    qv::FrameBuffer fb;
    fb.push(qv::TYPE_IDR, 0, payload);  // synchronised, no parameter sets due
    (void)fb.pop_annexb();
    for (auto _ : state) {
        fb.push(type, 0, payload);
        auto out = fb.pop_annexb();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

// The one copy the queue makes: after a synchronisation the parameter sets
// are joined with the next popped unit (once per synchronisation, not per
// unit; measured here for every unit to show its price).
void BM_sync_pop(benchmark::State& state, const Unit* u) {
    const auto payload = qv::SharedBytes::copy_of(make_unit(u->size, u->key));
    const auto sets =
        qv::SharedBytes::copy_of(std::string_view("\0\0\0\x01\x67\x42\xc0\x1f\xda\x01\x40\x16\xe8"
                                                  "\0\0\0\x01\x68\xce\x3c\x80",
                                                  21));
    qv::FrameBuffer fb;
    for (auto _ : state) {
        fb.push(qv::TYPE_CONFIG, 0, sets);
        fb.push(qv::TYPE_IDR, 0, payload);
        auto out = fb.pop_annexb();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

// Collects each run's time per iteration for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;  // nanoseconds per iteration
};

}  // namespace

int main(int argc, char** argv) {
    for (const auto& u : UNITS) {
        const std::string name = std::string(u.label) + " " + std::to_string(u.size) + "B";
        benchmark::RegisterBenchmark(("memcpy/" + name).c_str(), BM_memcpy, &u);
        benchmark::RegisterBenchmark(("is_idr_nal/" + name).c_str(), BM_is_idr_nal, &u);
        benchmark::RegisterBenchmark(("push_pop/" + name).c_str(), BM_push_pop, &u);
        if (u.key) benchmark::RegisterBenchmark(("sync_pop/" + name).c_str(), BM_sync_pop, &u);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf(
        "\nRatios to memcpy of the same bytes (time per unit / memcpy time per unit).\n"
        "is_idr_nal: a type-2 unit of that size without an IDR slice (the scan reads every byte);\n"
        "push_pop: push + pop of one unit of that kind (type 2 units are scanned, type 3 are not);\n"
        "sync_pop: parameter sets + key unit + pop, which joins them (once per synchronisation):\n");
    for (const auto& u : UNITS) {
        const std::string name = std::string(u.label) + " " + std::to_string(u.size) + "B";
        const auto base = reporter.times.find("memcpy/" + name);
        if (base == reporter.times.end() || base->second <= 0) continue;
        for (const char* what : {"is_idr_nal", "push_pop", "sync_pop"}) {
            const auto t = reporter.times.find(std::string(what) + "/" + name);
            if (t == reporter.times.end()) continue;
            std::printf("  %-11s %-18s %10.1f ns vs memcpy %9.1f ns  ratio %.2f\n", what, name.c_str(),
                        t->second, base->second, t->second / base->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
