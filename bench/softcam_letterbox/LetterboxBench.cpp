// Prints, after Google Benchmark's own table, the cost of one letterbox_bgr
// pass for each input size as a multiple of one memcpy of a 1280x720x3
// picture, both measured in this run. The feeder repeats that pass 30 times
// per second for as long as the frame is on Program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "softcam_feeder/SoftcamFrames.h"

namespace {

qv::BgrFramePtr pattern_frame(int w, int h) {
    auto f = std::make_shared<qv::BgrFrame>(w, h);
    for (std::size_t i = 0; i < f->data.size(); ++i) f->data[i] = static_cast<std::uint8_t>(i * 7 + i / 4099);
    return f;
}

void BM_memcpy_720p(benchmark::State& state) {
    std::vector<std::uint8_t> src(1280u * 720 * 3, 1), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

void BM_letterbox(benchmark::State& state) {
    qv::BgrFramePtr in = pattern_frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        qv::BgrFramePtr out = qv::letterbox_bgr(in, 1280, 720);
        benchmark::DoNotOptimize(out.get());
    }
}

BENCHMARK(BM_memcpy_720p)->UseRealTime();
BENCHMARK(BM_letterbox)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Args({1080, 1920})
    ->Args({640, 480})
    ->Args({3840, 2160})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            _real_ns.emplace_back(r.benchmark_name(), r.GetAdjustedRealTime() * unit_ns(r.time_unit));
        }
    }
    void print_ratios() const {
        auto base = std::find_if(_real_ns.begin(), _real_ns.end(),
                                 [](const auto& run) { return run.first == "BM_memcpy_720p/real_time"; });
        if (base == _real_ns.end() || base->second <= 0) return;
        std::printf("\nletterbox_bgr per pass, as a multiple of one 1280x720x3 memcpy (%.1f us):\n",
                    base->second / 1000.0);
        for (const auto& [name, ns] : _real_ns) {
            if (name.rfind("BM_letterbox/", 0) != 0) continue;
            std::printf("  %-28s %8.1f us  %7.2fx\n", name.c_str() + 13, ns / 1000.0, ns / base->second);
        }
    }

private:
    static double unit_ns(benchmark::TimeUnit u) {
        switch (u) {
            case benchmark::kNanosecond:
                return 1.0;
            case benchmark::kMicrosecond:
                return 1e3;
            case benchmark::kMillisecond:
                return 1e6;
            default:
                return 1e9;
        }
    }
    std::vector<std::pair<std::string, double>> _real_ns;  // in the order run
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;  // plain table: the output is often kept in logs
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
