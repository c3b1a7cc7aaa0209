// The preview tick's cost with 8 tiles, new previews for every tile at
// every tick (more than the 12 a second the decode threads make), beside
// the same tick with the figures and signal state drawn: each tile asks
// for its source's state at every visit and redraws its two text lines
// whenever the figures change, and the figures are taken (and change)
// once every 30 ticks, as the window's once-a-second poll does. Runs on
// Qt's offscreen platform; the tiles are at the smallest size (160 x 90).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>

#include "companion/Widgets.h"
#include "companion/previews/PreviewPane.h"
#include "companion/switcher/ProgramKey.h"
#include "companion/switcher/SourceMonitor.h"

namespace {

using namespace qv;

constexpr int TILES = 8;
constexpr std::int64_t TICK_NS = 33'000'000;

// The switcher as a tile sees it; `figures` off: every source healthy and
// no figures, as the tiles were drawn before.
struct BenchActions : SourceActions {
    SourceRegistry sources;
    std::shared_ptr<ProgramKey> pgm = std::make_shared<ProgramKey>();
    SourceMonitor monitor{sources};
    bool figures = false;

    PhoneSourcePtr find_source(const std::string& key) const override { return sources.find(key); }
    bool is_program(const std::string& key) const override { return pgm->is(key); }
    bool is_selected(const std::string&) const override { return false; }
    SourceHealth health_of(const std::string& key) const override {
        if (!figures) return {};
        const PhoneSourcePtr s = sources.find(key);
        return s ? monitor.health(*s) : SourceHealth{};
    }
    const SourceFigures* figures_of(const std::string& key) const override {
        return figures ? monitor.figures_for(key) : nullptr;
    }
    void select_source(const std::string&) override {}
    void cut_key(const std::string&) override {}
    void connect_key(const std::string&) override {}
    void disconnect_key(const std::string&) override {}
};

struct Window {
    QWidget root;
    CenteringHost* pgm_host = new CenteringHost;
    QLabel* pgm_label = new QLabel;
    QWidget* grid = new QWidget;
    QScrollArea* tiles_host = nullptr;
    QLabel* pgm_figures = new QLabel;
    BenchActions actions;
    std::unique_ptr<PreviewPane> pane;
    std::vector<PreviewFramePtr> pictures[2];

    explicit Window(bool figures) {
        actions.figures = figures;
        auto* v = new QVBoxLayout(&root);
        v->addWidget(pgm_figures);
        v->addWidget(pgm_host, 3);
        pgm_host->set_child(pgm_label);
        new QGridLayout(grid);
        tiles_host = new QScrollArea;
        tiles_host->setWidget(grid);
        tiles_host->setWidgetResizable(true);
        v->addWidget(tiles_host, 2);
        root.resize(1024, 640);
        for (int i = 0; i < TILES; ++i) {
            const std::string key = "127.0.0." + std::to_string(10 + i) + ":8787";
            auto src = std::make_shared<PhoneSource>(key, "Phone " + std::to_string(i), "127.0.0.1", 8787);
            src->connected = true;
            src->conn->receiver.streaming = true;
            src->status.set("Stream OK 1280x720@30");
            actions.sources.append(src);
        }
        actions.pgm->set(actions.sources.keys().front());
        pane = std::make_unique<PreviewPane>(
            PreviewWidgets{&root, pgm_host, pgm_label, tiles_host, grid, pgm_figures}, actions.sources,
            actions.pgm, actions, nullptr, nullptr, nullptr);
        root.show();
        pane->rebuild_tiles();
        pane->layout_canvases();
        for (auto& set : pictures) {
            for (int i = 0; i < TILES; ++i) {
                auto f = std::make_shared<PreviewFrame>(160, 90, FOR_OVERWRITE);
                std::fill(f->data.data(), f->data.data() + f->data.size(), static_cast<std::uint8_t>(40 + i));
                set.push_back(f);
            }
        }
    }

    // New previews and counts for every source, as the decode threads make
    // them, and the figures once every 30 ticks.
    void feed(long long tick, std::int64_t now_ns) {
        int i = 0;
        for (const std::string& key : actions.sources.keys()) {
            const PhoneSourcePtr s = actions.sources.find(key);
            {
                std::lock_guard lk(s->latest_lock);
                s->latest_previews.tile = pictures[tick % 2][i];
                s->latest_previews.program_view = pictures[tick % 2][i];
                ++s->latest_previews.id;
            }
            s->conn->decode.last_picture_ns = now_ns;
            s->conn->decode.units += 1;
            s->conn->decode.decode_ns += 1'500'000 + (tick % 7) * 1000;
            s->conn->decode.width = 1280;
            s->conn->decode.height = 720;
            ++i;
        }
        if (actions.figures && tick % 30 == 0) actions.monitor.poll(now_ns);
    }
};

void tick(benchmark::State& state, bool figures) {
    Window w(figures);
    long long n = 0;
    std::int64_t now = steady_now_ns();
    for (auto _ : state) {
        w.feed(++n, now += TICK_NS);
        w.pane->tick_previews();
    }
    state.counters["tiles"] = TILES;
    state.SetLabel(figures ? "figures and signal state drawn" : "plain tiles (reference)");
}

void BM_TickPlain(benchmark::State& state) { tick(state, false); }
void BM_TickWithFigures(benchmark::State& state) { tick(state, true); }
BENCHMARK(BM_TickPlain)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_TickWithFigures)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
