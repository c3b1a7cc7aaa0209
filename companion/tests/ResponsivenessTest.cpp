// The window keeps answering while a phone does not: a Program phone whose
// control channel never replies (or hangs for a while and then answers
// again), with the real app, real simulators and the real time-outs.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <algorithm>

#include "companion/CompanionApp.h"
#include "companion/MainWindow.h"
#include "companion/previews/PreviewPane.h"
#include "companion/previews/SourceTile.h"
#include "companion/tests/FakeTray.h"
#include "companion/tests/OnAirSupport.h"
#include "companion/tests/QtTestSupport.h"

namespace qv {
namespace {

using test::pump_for;
using test::pump_until;
using test::SimPhone;

// Notes when the watched widget is first painted.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QElapsedTimer& clock) : _clock(clock) {}
    qint64 at_ms = -1;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && at_ms < 0) at_ms = _clock.elapsed();
        return QObject::eventFilter(o, e);
    }

private:
    QElapsedTimer& _clock;
};

// A timer on the UI thread that notes the longest time between two of its
// own runs: while anything holds the UI thread, it cannot run either.
class StallProbe {
public:
    explicit StallProbe(int interval_ms = 10) {
        _timer.setInterval(interval_ms);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.elapsed();
            if (_last >= 0) longest_ms = std::max(longest_ms, now - _last);
            _last = now;
        });
        _clock.start();
        _timer.start();
    }
    qint64 longest_ms = 0;

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = -1;
};

struct Responsiveness : ::testing::Test {
    void make(QElapsedTimer& clock) {
        test::qapp();
        AppPlatform platform;
        platform.tray = std::make_shared<test::FakeTray>(false);
        clock.start();
        app = std::make_unique<CompanionApp>("127.0.0.1", 8787, false, true, platform);
        app->status_var.subscribe([this](const std::string& s) { lines << QString::fromStdString(s); });
    }
    void TearDown() override {
        if (app && app->root) app->on_close();
        pump_for(20);
        app.reset();
    }
    bool saw(const QString& text) const { return lines.contains(text); }
    std::unique_ptr<CompanionApp> app;
    QStringList lines;
};

TEST_F(Responsiveness, AProgramPhoneThatNeverAnswersControlNeverHoldsTheWindow) {
    SimPhone stalled("127.0.0.18", "Stalled", {"--stall-control"});
    SimPhone other("127.0.0.19", "Other");
    ASSERT_TRUE(stalled.ready() && other.ready());

    QElapsedTimer clock;
    make(clock);
    FirstPaint paint(clock);
    app->root->installEventFilter(&paint);
    app->add_startup_sources({}, std::make_pair(stalled.host(), stalled.port()));
    ASSERT_TRUE(pump_until([&] { return paint.at_ms >= 0; }, 20000));
    EXPECT_LT(paint.at_ms, 1000);

    const std::string ks = stalled.key(), ko = other.key();
    ASSERT_TRUE(pump_until([&] { return app->sources.contains(ks) && app->sources.find(ks)->connected; }));
    EXPECT_EQ(app->pgm_var.get(), "PGM · Manual 127.0.0.18");

    // Twenty seconds on air with that phone, cutting away half-way; every
    // control request to it waits out its full time-out meanwhile.
    StallProbe probe;
    app->previews->reset_tick_stats();
    const int ticks_before = app->previews->tick_count();
    QElapsedTimer on_air;
    on_air.start();
    pump_for(2000);
    app->_cmd("zoom_in");
    pump_for(8000);
    ASSERT_EQ(app->_add_manual_source(other.host(), other.port()), ko);
    app->_connect_key(ko);
    pump_until([&] { return app->sources.find(ko)->latest().second > 0; }, 5000);
    QElapsedTimer cut;
    cut.start();
    app->_cut_key(ko);
    const qint64 cut_ms = cut.elapsed();
    EXPECT_EQ(app->pgm_var.get(), "PGM · Manual 127.0.0.19");
    EXPECT_EQ(app->pgm_key->get(), ko);
    pump_for(static_cast<int>(std::max<qint64>(0, 20000 - on_air.elapsed())));
    const int ticks = app->previews->tick_count() - ticks_before;

    // A wait on the phone would show as a stall of five seconds; what is
    // left is the machine's own scheduling.
    EXPECT_LT(probe.longest_ms, 250) << "longest UI stall";
    EXPECT_LT(app->previews->tick_stats().longest_gap_ms, 250) << "longest gap between preview ticks";
    EXPECT_LT(cut_ms, 50);
    EXPECT_GT(ticks, 20000 / 33 / 2) << "preview ticks in 20 s";
    // The texts the operator is owed still come, from the posted results;
    // the command waits its turn behind the requests queued before it, each
    // taking its full time-out.
    EXPECT_TRUE(saw("Manual 127.0.0.18 · stream… (timed out)")) << lines.join("\n").toStdString();
    EXPECT_TRUE(pump_until([&] { return saw("Control · timed out"); }, 20000))
        << lines.join("\n").toStdString();
    EXPECT_TRUE(saw("Manual 127.0.0.18 · Stream OK 1280x720@30")) << lines.join("\n").toStdString();
    EXPECT_GT(app->sources.find(ks)->latest().second, 0);
}

TEST_F(Responsiveness, ATileOfAPhoneWhoseControlHangsShowsTheSameOnceItAnswersAgain) {
    SimPhone phone("127.0.0.20", "Hangs", {"--stall-control-seconds", "4"});
    ASSERT_TRUE(phone.ready());
    QElapsedTimer clock;
    make(clock);
    const std::string key = app->_add_manual_source(phone.host(), phone.port());
    app->_cut_key(key);
    const auto src = app->sources.find(key);
    QElapsedTimer since_connect;
    since_connect.start();
    ASSERT_TRUE(pump_until([&] { return src->connected && src->latest().second > 0; }, 10000));
    SourceTile* tile = app->previews->tiles().at(key);

    // While the channel hangs the tile goes on as a live Program tile.
    const long long during = src->latest().second;
    pump_for(1500);
    EXPECT_EQ(tile->tag_badge->text(), "PGM");
    EXPECT_GT(tile->_shown_frame_id, during);

    // Once the phone answers again, commands go through (nothing on the
    // status line) and the tile is what it was.
    pump_for(static_cast<int>(std::max<qint64>(0, 5000 - since_connect.elapsed())));
    ASSERT_TRUE(src->control->is_connected());
    const int failures_before = static_cast<int>(lines.filter("Control · ").size());
    app->_cmd("zoom_in");
    pump_for(1500);
    EXPECT_EQ(static_cast<int>(lines.filter("Control · ").size()), failures_before)
        << lines.join("\n").toStdString();
    const long long after = tile->_shown_frame_id;
    pump_for(500);
    EXPECT_EQ(tile->tag_badge->text(), "PGM");
    EXPECT_EQ(tile->name_badge->text(), "Manual 127.0.0.20");
    EXPECT_GT(tile->_shown_frame_id, after);
    EXPECT_EQ(src->status.get().rfind("Stream OK", 0), 0u) << src->status.get();
}

}  // namespace
}  // namespace qv
