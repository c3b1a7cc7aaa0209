#include <gtest/gtest.h>

#include "companion/switcher/PhoneSource.h"
#include "companion/switcher/StatsLines.h"

namespace qv {
namespace {

// The lines name every connected source, in the registry's order, with
// the counts of its own connection, and the camera last; a source that is
// not connected, or a camera that is off, has nothing to report.
TEST(StatsLines, EveryConnectedSourceInOrderThenTheCamera) {
    SourceRegistry sources;
    auto a = sources.append(std::make_shared<PhoneSource>("a:1", "Stage Left", "127.0.0.2", 1));
    auto idle = sources.append(std::make_shared<PhoneSource>("b:1", "Idle", "127.0.0.3", 1));
    auto c = sources.append(std::make_shared<PhoneSource>("c:1", "Stage Right", "127.0.0.4", 1));
    a->connected = true;
    c->connected = true;
    a->conn->decode.units = 900;
    a->conn->decode.pictures = 899;
    a->conn->decode.backlog_resyncs = 2;
    c->conn->decode.decode_failures = 1;

    SoftcamOutput camera(64, 36, 30.0, /*enabled=*/true);  // never started: nothing counted
    const std::vector<std::string> lines = stats_lines(sources, &camera);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("stats · Stage Left · units 900 decoded 899 ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("resyncs 2 failures 0"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("stats · Stage Right · units 0 ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("failures 1"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2].rfind("stats · camera · pictures 0 sent 0 never sent 0 (0.0 %)", 0), 0u) << lines[2];
    EXPECT_EQ(stats_lines(sources, nullptr).size(), 2u);
    const SoftcamOutput off(64, 36, 30.0, /*enabled=*/false);
    EXPECT_EQ(stats_lines(sources, &off).size(), 2u) << "a camera that is off has nothing to say";
}

TEST(StatsLines, TheCameraLineGivesTheShareNeverSent) {
    SoftcamCounters c;
    c.frames_set = 1000;
    c.never_sent = 25;
    c.sent_new = 975;
    c.passes = 1001;
    c.repeats = 26;
    EXPECT_EQ(
        camera_stats_line(c),
        "stats · camera · pictures 1000 sent 975 never sent 25 (2.5 %) · passes 1001: repeats 26 idle 0 "
        "waited 0 · failed sends 0");
}

}  // namespace
}  // namespace qv
