/*
 * Checks parse_command_line() as a function from an argument list, without the program name, to a
 * result. Accepted arguments give a set of options; help and usage errors give none, but an exit
 * code, 0 or 2, with text in out or err. Most tests run a table of argument lists and name the
 * failing row through SCOPED_TRACE. The help and usage texts are searched for fragments, so their
 * other wording may change freely.
 */
#include <gtest/gtest.h>

#include "companion/CommandLine.h"

namespace qv {
namespace {

// One accepted argument list and the options it must give. Each row spells out all four values, so
// an option that disturbs another one, or a changed default, shows up as well.
struct OptionCase {
    std::vector<std::string> args;
    std::string host;
    int port;
    bool virtual_cam;
    bool skip_adb;
};

TEST(CommandLine, AcceptedOptionsAndDefaults) {
    // Covers the defaults, both spellings of a value ("--port 9000" and "--port=8800"), and signed
    // numbers: "-5" is taken as the value of --port, not as another option, and "+70000" reads as
    // 70000.
    const OptionCase cases[] = {
        {{}, "127.0.0.1", 8787, true, false},
        {{"--host", "phone.local", "--port", "9000"}, "phone.local", 9000, true, false},
        {{"--host=cam-2", "--port=8800"}, "cam-2", 8800, true, false},
        {{"--no-virtual-cam"}, "127.0.0.1", 8787, false, false},
        {{"--no-virtual-cam", "--virtual-cam"}, "127.0.0.1", 8787, true, false},  // last one wins
        {{"--no-adb"}, "127.0.0.1", 8787, true, true},
        {{"--port", "-5"}, "127.0.0.1", -5, true, false},  // no range check at this stage
        {{"--port", "+70000"}, "127.0.0.1", 70000, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = parse_command_line(c.args);
        // Ends the test here on a refused list, before the lines below read through an empty
        // optional, and prints the parser's own message.
        ASSERT_TRUE(r.options.has_value()) << r.err;
        EXPECT_EQ(r.options->host, c.host);
        EXPECT_EQ(r.options->port, c.port);
        EXPECT_EQ(r.options->virtual_cam, c.virtual_cam);
        EXPECT_EQ(r.options->skip_adb, c.skip_adb);
    }
}

TEST(CommandLine, NoScanTurnsScanningOffAndNothingElse) {
    const auto on = parse_command_line({});
    ASSERT_TRUE(on.options);
    EXPECT_TRUE(on.options->scan);
    // The options around --no-scan must still take effect, which shows that it neither swallows
    // its neighbour nor resets it.
    const auto off = parse_command_line({"--no-adb", "--no-scan", "--port", "9000"});
    ASSERT_TRUE(off.options) << off.err;
    EXPECT_FALSE(off.options->scan);
    EXPECT_TRUE(off.options->skip_adb);
    EXPECT_EQ(off.options->port, 9000);
    // A switch takes no value, so even "=1" is a usage error.
    EXPECT_EQ(parse_command_line({"--no-scan=1"}).exit_code, 2);
    // The two leading spaces and the one after the name match the option's own entry in the list,
    // not a mention of it within a sentence.
    EXPECT_NE(help_text().find("  --no-scan "), std::string::npos);
    EXPECT_NE(usage_line().find("[--no-scan]"), std::string::npos);
}

TEST(CommandLine, CameraForcesOneOutput) {
    const struct {
        std::vector<std::string> args;
        std::optional<CameraKind> kind;  // absent: a usage error
    } cases[] = {
        {{}, CameraKind::Auto},
        {{"--camera", "pipewire"}, CameraKind::PipeWire},
        {{"--camera=softcam"}, CameraKind::Softcam},
        {{"--camera", "softcam", "--camera", "pipewire"}, CameraKind::PipeWire},  // last one wins
        {{"--camera", "PipeWire"}, std::nullopt},
        {{"--camera"}, std::nullopt},
        {{"--camera", "v4l2"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = parse_command_line(c.args);
        // A row without a kind expects a refusal: names are matched by case, so "PipeWire" fails
        // where "pipewire" passes, and so do a missing value and an unknown name.
        if (!c.kind) {
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_FALSE(r.options);
            continue;
        }
        ASSERT_TRUE(r.options.has_value()) << r.err;
        EXPECT_EQ(r.options->camera, *c.kind);
    }
    EXPECT_NE(help_text().find("  --camera {pipewire,softcam}"), std::string::npos);
}

TEST(CommandLine, StatsIsOffUnlessAsked) {
    EXPECT_FALSE(parse_command_line({}).options->stats);
    const auto on = parse_command_line({"--stats", "--no-scan"});
    ASSERT_TRUE(on.options) << on.err;
    EXPECT_TRUE(on.options->stats);
    EXPECT_EQ(parse_command_line({"--stats=1"}).exit_code, 2);
    EXPECT_NE(help_text().find("  --stats "), std::string::npos);
    EXPECT_NE(usage_line().find("[--stats]"), std::string::npos);
}

TEST(CommandLine, HelpPrintsDescriptionAndExitsZero) {
    for (const char* flag : {"--help", "-h"}) {
        // "--port abc" alone would exit with 2, so the 0 expected here shows that help wins over a
        // bad value standing after it.
        auto r = parse_command_line({"--no-adb", flag, "--port", "abc"});
        EXPECT_FALSE(r.options.has_value());
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find("usage: quillmarsh-vorodivor"), std::string::npos);
        EXPECT_NE(r.out.find("\nQuillmarsh Vorodivor\n"), std::string::npos);
        EXPECT_NE(r.out.find("Skip ADB USB forward"), std::string::npos);
        EXPECT_TRUE(r.err.empty());
    }
}

// The number must be the whole text: "80x", "1.5" and the empty string all fail. Missing values,
// unknown options and stray words end the same way, with the usage line first in err and the
// reason after it.
TEST(CommandLine, BadValuesAndUnknownOptionsAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "abc"}, {"--port", "80x"}, {"--port", ""}, {"--port"},        {"--host"},
        {"--frobnicate"},  {"extra"},         {"--no-adb=1"}, {"--port", "1.5"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        auto r = parse_command_line(args);
        EXPECT_FALSE(r.options.has_value());
        EXPECT_EQ(r.exit_code, 2);
        // rfind with position 0 matches only at the very start of the text, so nothing may come
        // before the usage line.
        EXPECT_EQ(r.err.rfind("usage: quillmarsh-vorodivor", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("error: "), std::string::npos);
    }
    EXPECT_NE(parse_command_line({"--port", "abc"}).err.find("argument --port: invalid int value: 'abc'"),
              std::string::npos);
}

TEST(CommandLine, StartupSources) {
    // "phone-b" names no port and takes 9000 from --port, while "phone-a:8800" keeps its own. The
    // brackets in "[::1]:7000" part the address from the port and are not kept in the host.
    // Sources stay in the order given, with the program held apart from them.
    auto r = parse_command_line(
        {"--port", "9000", "--source", "phone-b", "--program", "phone-a:8800", "--source", "[::1]:7000"});
    ASSERT_TRUE(r.options.has_value()) << r.err;
    EXPECT_EQ(r.options->program, (HostPort{"phone-a", 8800}));
    EXPECT_EQ(r.options->extra_sources, (std::vector<HostPort>{{"phone-b", 9000}, {"::1", 7000}}));
    // The default port follows --port wherever it stands.
    EXPECT_EQ(parse_command_line({"--program", "cam", "--port", "9100"}).options->program,
              (HostPort{"cam", 9100}));

    // Ports are range-checked here, unlike in --port: "cam:70000" is refused though "--port
    // +70000" passes. An address with several colons needs brackets, closed and followed by
    // nothing but a port, so "a:b:c", "[::1" and "[::1]x" all fail.
    for (const char* bad :
         {"", ":8787", "cam:", "cam:abc", "cam:0", "cam:70000", "a:b:c", "[::1", "[::1]x", "two words"}) {
        SCOPED_TRACE(bad);
        auto e = parse_command_line({"--program", bad});
        EXPECT_FALSE(e.options.has_value());
        EXPECT_EQ(e.exit_code, 2);
    }
}

}  // namespace
}  // namespace qv
