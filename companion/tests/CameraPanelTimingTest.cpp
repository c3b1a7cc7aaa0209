// How the window keeps time while the sidebar talks to a phone: a silent
// Program phone polled every 3 s, and the poll's own timing. Run while no
// other test runs, so what is measured is the app.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSlider>
#include <QTimer>

#include "companion/tests/PanelSupport.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Panel;
using test::pump_for;
using test::pump_until;
using test::read_requests;

TEST_F(Panel, AStalledPhoneIsReportedWhileTheWindowKeepsTicking) {
    SwitcherOptions o;
    o.control.connect_timeout = 1000ms;
    o.control.io_timeout = 1000ms;
    start({"--stall-control"}, /*poll=*/true, o);
    ASSERT_TRUE(pump_until([&] { return app->sources.find(key)->connected; }, 10000));

    // Ten seconds of polls to a silent phone, with a slider moved now and
    // then: the UI thread is never held.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    probe.start(5);
    for (int i = 0; i < 10; ++i) {
        w<QSlider>("Zoom")->setValue(1000 * i);
        pump_for(1000);
    }
    probe.stop();
    std::printf("longest UI stall over 10 s of polls to a silent phone: %lld ms\n",
                static_cast<long long>(longest));
    EXPECT_TRUE(saw("Control · timed out"));
    EXPECT_LT(longest, 250);  // a wait on the phone would be 1000 ms
}

TEST_F(Panel, ThePollAsksForStateThenBanksEveryThreeSeconds) {
    start({}, /*poll=*/true);
    settle();
    const double t0 = read_requests(log_path).back().t;
    // Three whole polls, then Program goes away halfway to the next one: a
    // poll under way at that moment would rightly end without its banks.
    const auto whole_polls = [&] {
        const auto all = read_requests(log_path);
        std::size_t n = 0;
        for (std::size_t i = 0; i + 1 < all.size(); ++i)
            if (all[i].t > t0 && all[i].cmd == "state" && all[i + 1].cmd == "studio_banks") ++n;
        return n;
    };
    ASSERT_TRUE(pump_until([&] { return whole_polls() >= 3; }, 15000));
    pump_for(1500);
    app->_set_pgm({});  // still connected, no longer on Program
    const double t_off = read_requests(log_path).back().t;
    pump_for(4000);

    std::vector<double> states;
    const auto all = read_requests(log_path);
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].t <= t0) continue;
        if (all[i].cmd == "state") {
            EXPECT_LT(all[i].t, t_off + 0.05) << "a poll without Program";
            states.push_back(all[i].t);
            // Each "state" is followed by the bank list.
            ASSERT_LT(i + 1, all.size());
            EXPECT_EQ(all[i + 1].cmd, "studio_banks");
        } else if (all[i].cmd == "studio_banks") {
            EXPECT_LT(all[i].t, t_off + 0.5) << "a bank refresh without Program";
        }
    }
    ASSERT_GE(states.size(), 3u);
    for (std::size_t i = 1; i < states.size(); ++i) EXPECT_NEAR(states[i] - states[i - 1], 3.0, 0.3);
}

}  // namespace
}  // namespace qv
