// On air through the PipeWire camera, in process, with real parts: phone
// simulators as child processes, the decode loop, the app's camera node and
// a real consumer reading it, inside a private PipeWire session.
#include <gtest/gtest.h>

#include "companion/CompanionApp.h"
#include "companion/tests/FakeTray.h"
#include "companion/tests/OnAirSupport.h"
#include "companion/tests/QtTestSupport.h"
#include "softcam_feeder/PipeWireCamera.h"
#include "softcam_feeder/SoftcamOutput.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/PipeWireSession.h"

namespace qv {
namespace {

using test::pump_for;
using test::pump_until;
using test::ReadFrame;
using test::SimPhone;

// Runs the app with its PipeWire camera while a separate reader process consumes that camera node,
// and judges the result only by what the reader printed. frames() parses the reader's whole output
// again on each call, so the list only grows and an index noted before an action marks where its
// effects can begin. The tests wait on predicates over that list, then measure rates and check the
// order of pictures in it.
struct PipeWireOnAir : ::testing::Test {
    void SetUp() override {
        QV_REQUIRE_PIPEWIRE_SESSION();
        test::qapp();
        AppPlatform platform;
        platform.tray = std::make_shared<test::FakeTray>(false);
        platform.camera = CameraKind::PipeWire;
        app = std::make_unique<CompanionApp>("127.0.0.1", 8787, true, true, platform);
        reader = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{QV_PIPEWIRE_CAMERA_READER, "--target", PIPEWIRE_CAMERA_NODE_NAME});
    }
    void TearDown() override {
        // The consumer is told to stop before the camera it reads goes away. The null checks cover
        // a SetUp that ended before making either object.
        if (reader) reader->signal(SIGINT);
        if (app && app->root) app->on_close();
        pump_for(20);
        app.reset();
    }
    std::vector<ReadFrame> frames() const { return test::parse_read_frames(reader->out()); }
    bool wait_frames(const std::function<bool(const std::vector<ReadFrame>&)>& pred, int timeout_ms = 15000) {
        return pump_until([&] { return pred(frames()); }, timeout_ms);
    }
    std::string add(const SimPhone& sim) { return app->_add_manual_source(sim.host(), sim.port()); }

    std::unique_ptr<CompanionApp> app;
    std::unique_ptr<test::ChildProcess> reader;
};

// Counts from index `from` to the end; each true result adds one.
std::size_t count_if(const std::vector<ReadFrame>& v, std::size_t from, bool (ReadFrame::*pred)() const) {
    std::size_t n = 0;
    for (std::size_t i = from; i < v.size(); ++i) n += (v[i].*pred)();
    return n;
}

// Frames per second over [from, to). N frames span N - 1 intervals: from 10 to 56 is 46 frames,
// and if they span 1.5 s the rate is 45 / 1.5 = 30. Fewer than two frames give 0, which avoids
// dividing by a zero span.
double rate(const std::vector<ReadFrame>& v, std::size_t from, std::size_t to) {
    if (to <= from + 1) return 0;
    return (to - from - 1) / (v[to - 1].t_s() - v[from].t_s());
}

TEST_F(PipeWireOnAir, ACutArrivesAtThirtyAndKeepsTheLastPictureUntilTheNextSourcesFirst) {
    EXPECT_EQ(app->softcam->status_text(), "Camera ready · Quillmarsh Camera (PipeWire)");
    ASSERT_TRUE(wait_frames([](auto& f) { return count_if(f, 0, &ReadFrame::is_idle) >= 10; }))
        << reader->err() << frames().size() << " frames\n"
        << reader->out().substr(0, 400);

    SimPhone a("127.0.0.2", "Phone A");
    // Portrait, so that the shape of a frame tells which phone it came from.
    SimPhone b("127.0.0.3", "Phone B", {"--width", "360", "--height", "640"});
    ASSERT_TRUE(a.ready() && b.ready());
    const std::string ka = add(a), kb = add(b);
    app->_rebuild_tiles();

    app->_cut_key(ka);
    ASSERT_TRUE(wait_frames([](auto& f) { return count_if(f, 0, &ReadFrame::is_landscape_picture) >= 45; }));
    auto f = frames();
    std::size_t first_a = 0;
    while (!f[first_a].is_landscape_picture()) ++first_a;
    // Leaves out the first five frames after the change; at least 40 of the 45 waited for remain
    // to measure.
    const double a_rate = rate(f, first_a + 5, f.size());
    EXPECT_GT(a_rate, 27.0);
    EXPECT_LT(a_rate, 31.5);

    app->_connect_key(kb);
    // B has delivered a picture before the cut, so the cut is to a source already running.
    ASSERT_TRUE(pump_until([&] { return app->sources.find(kb)->latest().second > 0; }, 10000));
    const std::size_t cut_at = frames().size();
    app->_cut_key(kb);
    ASSERT_TRUE(
        wait_frames([&](auto& f) { return count_if(f, cut_at, &ReadFrame::is_portrait_picture) >= 45; }));
    f = frames();
    std::size_t first_b = cut_at;
    while (!f[first_b].is_portrait_picture()) ++first_b;
    // Between the cut and B's first picture the camera kept showing A.
    for (std::size_t i = cut_at; i < first_b; ++i) EXPECT_TRUE(f[i].is_landscape_picture()) << i;
    const double b_rate = rate(f, first_b + 5, f.size());
    EXPECT_GT(b_rate, 27.0);
    EXPECT_LT(b_rate, 31.5);

    // Off air: the idle card is back.
    const std::size_t off_at = frames().size();
    app->_disconnect_key(kb);
    ASSERT_TRUE(wait_frames([&](auto& f) { return count_if(f, off_at, &ReadFrame::is_idle) >= 10; }));
    // The newest frame is idle too, so the card has stayed.
    EXPECT_TRUE(frames().back().is_idle());
}

}  // namespace
}  // namespace qv
