// Hotkey costs, each beside a reference measured in the same run:
//  - match_key and match_pad with the match at the end of 4, 25 and 200
//    bindings, against a loop that only compares the key names;
//  - parse_hotkeys_file and write_hotkeys_file for 4, 25 and 200
//    bindings, against copying the file's bytes;
//  - the gamepad poller over SDL with one virtual gamepad, idle for 3 s:
//    passes per second and CPU per second, against the same SDL reads run
//    back to back without pacing on this thread.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hotkeys/GamepadPoller.h"
#include "hotkeys/HotkeyMatch.h"
#include "hotkeys/HotkeysFile.h"
#include "hotkeys/KeyNames.h"
#include "hotkeys/tests/PadTestSupport.h"

namespace {

using namespace qv;

// n bindings; the last one is Control+Shift+F12 and pad button 99.
std::vector<HotkeyBinding> bindings(int n) {
    // The list ends up with n + 1 entries, as the last round adds its binding twice, first as a
    // key and then as a pad button. For n = 4: hk-0 is key F1, hk-1 pad button 1, hk-2 key F3,
    // then hk-3 as key F12 and hk-3 again as pad button 99.
    std::vector<HotkeyBinding> out;
    for (int i = 0; i < n; ++i) {
        HotkeyBinding b;
        b.id = "hk-" + std::to_string(i);
        b.action = "zoom_in";
        const bool last = i == n - 1;
        // Even positions are keys and odd ones pad buttons. The last is forced to be a key because
        // its position is odd when n is even, as with i = 3 for n = 4.
        b.kind = (i % 2 == 0 || last) ? "key" : "pad_button";
        // i % 11 + 1 stays within 1 to 11, so no earlier entry is named F12 and a search for it
        // has to pass all of them.
        b.keysym = last ? "F12" : "F" + std::to_string(i % 11 + 1);
        b.mods = {"Control", "Shift"};
        b.button = last ? 99 : i;
        out.push_back(b);
        if (last) {
            b.kind = "pad_button";
            out.push_back(b);
        }
    }
    return out;
}

// Must hold the same numbers as the Arg() calls below: main() builds the names of the results from
// these, such as "BM_match_key/25".
const int SIZES[] = {4, 25, 200};

void BM_match_key(benchmark::State& state) {
    const auto list = bindings(static_cast<int>(state.range(0)));
    // Built once outside the loop, so that only the matching is timed.
    const auto mods = modifier_names(KEY_STATE_CONTROL | KEY_STATE_SHIFT);
    for (auto _ : state) benchmark::DoNotOptimize(match_key(list, "F12", mods));
}
// The floor for a linear search: it looks at keysym alone, ignoring kind and modifiers, and stops
// at the F12 key entry after n comparisons.
void BM_compare_names(benchmark::State& state) {
    const auto list = bindings(static_cast<int>(state.range(0)));
    const std::string_view wanted = "F12";
    for (auto _ : state) {
        const HotkeyBinding* found = nullptr;
        for (const HotkeyBinding& b : list) {
            if (b.keysym == wanted) {
                found = &b;
                break;
            }
        }
        // Without a use of the result the compiler could remove the whole search.
        benchmark::DoNotOptimize(found);
    }
}
void BM_match_pad(benchmark::State& state) {
    const auto list = bindings(static_cast<int>(state.range(0)));
    const PadEvent event = PadEvent::button_press(99);
    for (auto _ : state) benchmark::DoNotOptimize(match_pad(list, event));
}
void BM_parse_file(benchmark::State& state) {
    // The input is the writer's own output for the same bindings, so parse, write and copy all
    // work on the same text.
    const std::string text = write_hotkeys_file(bindings(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(parse_hotkeys_file(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void BM_write_file(benchmark::State& state) {
    const auto list = bindings(static_cast<int>(state.range(0)));
    // Taken once before the timed loop, so the byte rate refers to the text produced without
    // adding a call to the measurement.
    const std::size_t size = write_hotkeys_file(list).size();
    for (auto _ : state) benchmark::DoNotOptimize(write_hotkeys_file(list));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
void BM_copy_file_text(benchmark::State& state) {
    const std::string text = write_hotkeys_file(bindings(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        // A new string each time, so the reference includes allocating and freeing the memory as
        // well as copying the bytes.
        std::string copy = text;
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_match_key)->Arg(4)->Arg(25)->Arg(200);
BENCHMARK(BM_compare_names)->Arg(4)->Arg(25)->Arg(200);
BENCHMARK(BM_match_pad)->Arg(4)->Arg(25)->Arg(200);
BENCHMARK(BM_parse_file)->Arg(4)->Arg(25)->Arg(200);
BENCHMARK(BM_write_file)->Arg(4)->Arg(25)->Arg(200);
BENCHMARK(BM_copy_file_text)->Arg(4)->Arg(25)->Arg(200);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colour is used only when standard output is a terminal; a pipe or a log file would otherwise
    // receive the escape codes.
    RatioReporter() : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        // Aggregates such as mean and deviation are left out. The times need no conversion because
        // none of the benchmarks above sets a unit, and the library's default is nanoseconds.
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;  // nanoseconds per iteration
};

// User plus system time of all threads in the process. A figure for one thread is therefore only
// meaningful while the others are idle.
double process_cpu_s() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct PassRate {
    double passes_per_s = 0;
    double cpu_share = 0;  // of one core
    double cpu_us_per_pass = 0;
};

// Wraps the real input in a counting one that shares `counter` with this function, then takes the
// difference of passes, CPU and wall time over `span`. For example, 300 passes and 0.003 s of CPU
// in 3 s give 100 passes per second, a share of 0.001 and 10 us per pass.
PassRate measure_poller(std::chrono::seconds span) {
    auto counter = std::make_shared<test::PassCounter>();
    GamepadPoller poller([](const PadEvent&) {},
                         [counter]() -> std::unique_ptr<GamepadInput> {
                             auto inner = open_gamepad_input();
                             if (!inner) return nullptr;
                             return std::make_unique<test::CountingInput>(std::move(inner), counter);
                         });
    poller.start();
    // The input is opened before its first pass, so waiting for that pass keeps the cost of
    // opening out of the figures.
    counter->wait_passes(1);
    const int passes_before = counter->passes();
    const double cpu_before = process_cpu_s();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);  // the main thread is idle while the poller runs
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    const double cpu = process_cpu_s() - cpu_before;
    const int passes = counter->passes() - passes_before;
    // The poller is ended only after the figures are taken, and before returning, because the
    // unpaced measurement that follows reads the CPU time of the whole process.
    poller.stop();
    poller.wait_ended(std::chrono::seconds(5));
    return {passes / wall, cpu / wall, passes > 0 ? cpu / passes * 1e6 : 0};
}

// Runs on the calling thread and gives all zeros when no input can be opened. The clock read in
// the loop condition is part of each pass's cost.
PassRate measure_unpaced(std::chrono::milliseconds span) {
    auto input = open_gamepad_input();
    if (!input) return {};
    std::vector<JoystickEvent> events;
    long passes = 0;
    const double cpu_before = process_cpu_s();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + span;
    while (std::chrono::steady_clock::now() < end) {
        // Empties the list but keeps its memory, so passes do not pile up events or allocate
        // afresh.
        events.clear();
        input->read_events(events);
        ++passes;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = process_cpu_s() - cpu_before;
    return {passes / wall, cpu / wall, cpu / static_cast<double>(passes) * 1e6};
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nRatios (time per call / reference time per call):\n");
    for (int n : SIZES) {
        const std::string arg = "/" + std::to_string(n);
        // operator[] yields 0 for a benchmark that was filtered out, and the checks for > 0 below
        // then skip the row instead of dividing by zero.
        const auto t = [&](const char* name) { return reporter.times[std::string(name) + arg]; };
        if (t("BM_match_key") > 0 && t("BM_compare_names") > 0 && t("BM_match_pad") > 0) {
            std::printf(
                "  %3d bindings: match_key %7.1f ns vs names only %7.1f ns (%.1fx); match_pad %7.1f ns "
                "(%.1fx)\n",
                n, t("BM_match_key"), t("BM_compare_names"), t("BM_match_key") / t("BM_compare_names"),
                t("BM_match_pad"), t("BM_match_pad") / t("BM_compare_names"));
        }
        if (t("BM_parse_file") > 0 && t("BM_write_file") > 0 && t("BM_copy_file_text") > 0) {
            std::printf(
                "  %3d bindings: parse %9.1f us, write %9.1f us vs copying the text %7.2f us (%.0fx, "
                "%.0fx)\n",
                n, t("BM_parse_file") / 1e3, t("BM_write_file") / 1e3, t("BM_copy_file_text") / 1e3,
                t("BM_parse_file") / t("BM_copy_file_text"), t("BM_write_file") / t("BM_copy_file_text"));
        }
    }

    // The poller, idle, with one virtual gamepad plugged in before it starts.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The signal hint has to be set before this call, as SDL reads it while starting up. A machine
    // without a joystick layer still exits with 0, since the benchmark results are already
    // printed.
    if (SDL_Init(SDL_INIT_JOYSTICK) != 0) {
        std::printf("\nSDL joystick layer unavailable: %s\n", SDL_GetError());
        return 0;
    }
    // Six axes, sixteen buttons and one hat. A negative index means the pad could not be attached;
    // `pad` then stays null and the measurements run without it.
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 16, 1);
    SDL_Joystick* pad = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    // The two measurements must not overlap, as each one takes the CPU time of the whole process
    // as its own.
    const PassRate paced = measure_poller(std::chrono::seconds(3));
    const PassRate unpaced = measure_unpaced(std::chrono::milliseconds(500));
    std::printf(
        "\nGamepad poller over SDL, one virtual gamepad, idle:\n"
        "  poller    %10.1f passes/s  CPU %6.3f%% of one core  %7.2f us CPU per pass\n"
        "  unpaced   %10.1f passes/s  CPU %6.1f%% of one core  %7.2f us CPU per pass (same reads, no "
        "pacing)\n",
        paced.passes_per_s, paced.cpu_share * 100, paced.cpu_us_per_pass, unpaced.passes_per_s,
        unpaced.cpu_share * 100, unpaced.cpu_us_per_pass);
    if (pad != nullptr) SDL_JoystickClose(pad);
    SDL_Quit();
    benchmark::Shutdown();
    return 0;
}
