/*
 * Tests how argument lists become SimOptions, without starting a simulator. Each list goes through
 * parse_sim_command_line, whose result holds either filled options or none, together with an exit
 * code and the text for standard output or standard error. Accepted lists are checked field by
 * field, refused ones by status 2 and a usage text in err, and help by status 0 and a text in out.
 * Options must therefore be tested for presence before their fields are read.
 */
#include <gtest/gtest.h>

#include "tools/phone_sim/SimOptions.h"

namespace qv::sim {
namespace {

// Takes the vector by value so that the tests can pass a braced list of literals.
SimCommandLine parse(std::vector<std::string> args) { return parse_sim_command_line(args); }

TEST(SimOptions, Defaults) {
    const SimCommandLine r = parse({});
    ASSERT_TRUE(r.options);
    const SimOptions& o = *r.options;
    EXPECT_EQ(o.host, "127.0.0.1");
    EXPECT_EQ(o.port, 8787);
    EXPECT_EQ(o.beacon_host, "127.0.0.1");
    EXPECT_EQ(o.beacon_port, 8799);
    EXPECT_TRUE(o.beacon);
    EXPECT_TRUE(o.audio);
    EXPECT_FALSE(o.stall_control_after);
    EXPECT_EQ(o.stall_control_seconds, 0.0);
    // the default name must not look like a finder's generic "Phone {host}"
    EXPECT_NE(o.name.rfind("Phone ", 0), 0u);
}

TEST(SimOptions, ValuesInBothForms) {
    // Mixes "--key value" with "--key=value" and covers the edge values that must be accepted:
    // port 0, an empty hello and a fault after 0 packets. An empty --name, by contrast, is among
    // the refused lists below.
    const SimCommandLine r = parse({"--host",
                                    "127.0.0.3",
                                    "--port=0",
                                    "--name",
                                    "Cam B",
                                    "--width",
                                    "640",
                                    "--height=360",
                                    "--fps",
                                    "25",
                                    "--gop",
                                    "1000",
                                    "--beacon",
                                    "127.0.0.1:9999",
                                    "--no-audio",
                                    "--stall-control-after",
                                    "2",
                                    "--stall-control-seconds",
                                    "1.5",
                                    "--control-hello",
                                    "",
                                    "--close-mid-payload",
                                    "--fault-after",
                                    "0",
                                    "--duration",
                                    "2.5"});
    ASSERT_TRUE(r.options) << r.err;
    const SimOptions& o = *r.options;
    EXPECT_EQ(o.host, "127.0.0.3");
    EXPECT_EQ(o.port, 0);
    EXPECT_EQ(o.name, "Cam B");
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 360);
    EXPECT_EQ(o.fps, 25);
    EXPECT_EQ(o.gop, 1000);
    EXPECT_EQ(o.beacon_port, 9999);
    EXPECT_FALSE(o.audio);
    EXPECT_EQ(o.stall_control_after, 2);
    EXPECT_DOUBLE_EQ(o.stall_control_seconds, 1.5);
    EXPECT_EQ(o.control_hello, "");
    EXPECT_TRUE(o.close_mid_payload);
    EXPECT_EQ(o.fault_after, 0);
    EXPECT_DOUBLE_EQ(o.duration_s, 2.5);

    EXPECT_DOUBLE_EQ(parse({"--reply-delay-ms", "50"}).options->reply_delay_ms, 50.0);
    EXPECT_DOUBLE_EQ(parse({"--wander=0.5"}).options->wander_s, 0.5);
    // A repeated --refuse adds to the list in the order given instead of replacing the earlier
    // value.
    EXPECT_EQ(parse({"--refuse", "torch", "--refuse=camera"}).options->refused_commands,
              (std::vector<std::string>{"torch", "camera"}));
    // The bare switch is the same as --stall-control-after 0: not even the first request is
    // answered.
    EXPECT_EQ(parse({"--stall-control"}).options->stall_control_after, 0);
    EXPECT_FALSE(parse({"--no-beacon"}).options->beacon);
    EXPECT_EQ(parse({"--host", "localhost"}).options->host, "127.0.0.1");
}

TEST(SimOptions, BadArgumentsGiveUsageAndStatus2) {
    // Each list breaks one rule. Port 65535 is refused although it is a valid port: the beacon
    // test expects the control port one above the stream port, and 65536 does not exist. "87x" and
    // "nan" catch a lenient number parser, 641 is odd, and 8194 is even but too large. A switch
    // must not take a value, an option must not lack one, and the paired fault switches exclude
    // each other.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"--port"},
        {"--port", "65535"},
        {"--port", "-1"},
        {"--port", "87x"},
        {"--host", "example.org"},
        {"--width", "641"},
        {"--height", "8"},
        {"--fps", "0"},
        {"--channels", "3"},
        {"--sample-rate", "96000"},
        {"--beacon", "127.0.0.1"},
        {"--beacon", "127.0.0.1:0"},
        {"--duration", "-1"},
        {"--duration", "nan"},
        {"--stall-control-seconds", "-0.5"},
        {"--stall-control-seconds", "soon"},
        {"--stall-control-seconds"},
        {"--name", ""},
        {"--no-audio=1"},
        {"--close-mid-payload", "--oversized-packet"},
        {"--stop-sending", "--close-mid-payload"},
        {"--flood-keyframes", "--flood-audio", "4096"},
        {"--flood-keyframes", "--stop-sending"},
        {"--flood-audio", "9000000"},
        {"--deep-reply-objects", "5", "--deep-reply-arrays", "5"},
        {"--width", "8194"},
        {"stray"},
    };
    for (const auto& args : bad) {
        const SimCommandLine r = parse(args);
        EXPECT_FALSE(r.options) << args[0];
        EXPECT_EQ(r.exit_code, 2) << args[0];
        // The usage text has to come first in err, so the prefix form of rfind is used again.
        EXPECT_EQ(r.err.rfind("usage: quillmarsh-phone-sim", 0), 0u) << r.err;
    }
}

TEST(SimOptions, HelpListsTheSwitchesTestsRelyOn) {
    const SimCommandLine r = parse({"--help"});
    EXPECT_FALSE(r.options);
    EXPECT_EQ(r.exit_code, 0);
    for (const char* name : {"--host ADDR",
                             "--port N",
                             "--name TEXT",
                             "--width N",
                             "--height N",
                             "--fps N",
                             "--gop N",
                             "--sample-rate N",
                             "--channels N",
                             "--no-audio",
                             "--beacon ADDR:PORT",
                             "--no-beacon",
                             "--log FILE",
                             "--duration S",
                             "--stall-control",
                             "--reply-delay-ms MS",
                             "--wander S",
                             "--close-mid-payload",
                             "--bad-magic",
                             "--oversized-packet",
                             "--stop-sending"}) {
        // The leading line break and indent tie the name to the start of a help line, and the
        // trailing space ends it. Without that space "--stall-control" would also be found in
        // "--stall-control-after".
        EXPECT_NE(r.out.find(std::string("\n  ") + name + " "), std::string::npos) << name;
    }
    EXPECT_NE(r.out.find("\n  --stall-control-seconds S "), std::string::npos);
}

}  // namespace
}  // namespace qv::sim
