// Request lines and reply-line handling of the control channel, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "zt6s/ControlProtocol.h"

namespace qv {
namespace {

using oj = nlohmann::ordered_json;

// Checks the text layer of the control channel with plain function calls, without a socket or a
// thread. On the way out, write_request_line and format_double must give exact bytes; on the way
// in, clean_line, bad_hello_text, json_nesting_depth and parse_reply must accept, repair or refuse
// what a phone might send. The tests are mostly tables of input and expected text, with a random
// round trip for numbers and generated nesting for depth. They share no state, so their order does
// not matter.
TEST(ControlProtocol, RequestLines) {
    struct Row {
        std::string name;
        oj args;
        std::string line;
    };
    // The keys go in as b, then a, so a writer that sorted its keys would fail the row that uses
    // this object.
    oj ordered = oj::object();
    ordered["b"] = 1;
    ordered["a"] = 2;
    oj bank = oj::object();
    bank["id"] = "t1";
    bank["name"] = "\xc3\x9c";  // Ü
    bank["lines"] = oj::array({"a", 2});
    // An argument list such as {{"v", 2.5}} becomes an object because its element is a pair that
    // starts with a string. The number's type decides its text: the double 1.0 keeps its point,
    // the integer 400 has none. Null arguments act like an empty object, and a "cmd" among the
    // arguments is dropped, so it cannot displace the request's name.
    const std::vector<Row> rows{
        {"state", oj::object(), "{\"cmd\": \"state\"}\n"},
        {"request_keyframe", nullptr, "{\"cmd\": \"request_keyframe\"}\n"},
        {"set_zoom", {{"v", 2.5}}, "{\"cmd\": \"set_zoom\", \"v\": 2.5}\n"},
        {"set_zoom", {{"v", 1.0}}, "{\"cmd\": \"set_zoom\", \"v\": 1.0}\n"},
        {"set_iso", {{"v", 400}}, "{\"cmd\": \"set_iso\", \"v\": 400}\n"},
        {"set_wb", {{"v", -5}}, "{\"cmd\": \"set_wb\", \"v\": -5}\n"},
        {"set_focus", {{"v", 5e-05}}, "{\"cmd\": \"set_focus\", \"v\": 5e-05}\n"},
        {"set_focus", {{"v", 0.1}}, "{\"cmd\": \"set_focus\", \"v\": 0.1}\n"},
        {"ae", {{"v", true}}, "{\"cmd\": \"ae\", \"v\": true}\n"},
        {"awb", {{"v", false}}, "{\"cmd\": \"awb\", \"v\": false}\n"},
        {"camera", {{"v", "MAIN"}}, "{\"cmd\": \"camera\", \"v\": \"MAIN\"}\n"},
        {"studio_bank", {{"id", "Caf\xc3\xa9"}}, "{\"cmd\": \"studio_bank\", \"id\": \"Caf\\u00e9\"}\n"},
        {"x", {{"v", "\xf0\x9f\x98\x80"}}, "{\"cmd\": \"x\", \"v\": \"\\ud83d\\ude00\"}\n"},
        {"x",
         {{"v", "q\"b\\s/n\nr\rt\tb\bf\f\x01\x1f\x7f"}},
         "{\"cmd\": \"x\", \"v\": \"q\\\"b\\\\s/n\\nr\\rt\\tb\\bf\\f\\u0001\\u001f\\u007f\"}\n"},
        {"x",
         {{"v",
           "a\xff"
           "b"}},
         "{\"cmd\": \"x\", \"v\": \"a\\ufffdb\"}\n"},
        {"x", {{"v", nullptr}}, "{\"cmd\": \"x\", \"v\": null}\n"},
        {"x", ordered, "{\"cmd\": \"x\", \"b\": 1, \"a\": 2}\n"},
        {"x", {{"cmd", "sneaky"}, {"v", 1}}, "{\"cmd\": \"x\", \"v\": 1}\n"},
        {"studio_save_bank",
         {{"bank", write_json_text(bank)}, {"cue", true}},
         "{\"cmd\": \"studio_save_bank\", \"bank\": \"{\\\"id\\\": \\\"t1\\\", \\\"name\\\": "
         "\\\"\\\\u00dc\\\", "
         "\\\"lines\\\": [\\\"a\\\", 2]}\", \"cue\": true}\n"},
        {"caf\xc3\xa9", oj::object(), "{\"cmd\": \"caf\\u00e9\"}\n"},
    };
    for (const auto& r : rows) EXPECT_EQ(write_request_line(r.name, r.args), r.line);
}

TEST(ControlProtocol, FractionalNumbersAreShortestRoundTripWithPointOrExponent) {
    struct Row {
        double v;
        const char* text;
    };
    // The rows sit on both sides of the switch to exponent form: 0.0001 and 1e15 are written out,
    // 5e-05 and 1e16 are not. Minus zero keeps its sign, and NaN and infinity become null, since
    // JSON has no number for them.
    const std::vector<Row> rows{
        {1.0, "1.0"},           {2.5, "2.5"},
        {5e-05, "5e-05"},       {0.0001, "0.0001"},
        {0.1, "0.1"},           {0.1 + 0.2, "0.30000000000000004"},
        {0.0, "0.0"},           {-0.0, "-0.0"},
        {-2.5, "-2.5"},         {10.0, "10.0"},
        {123.456, "123.456"},   {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},        {1.5e16, "1.5e+16"},
        {1e-07, "1e-07"},       {1.5e300, "1.5e+300"},
        {5e-324, "5e-324"},     {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& r : rows) EXPECT_EQ(format_double(r.v), r.text) << r.text;

    // The fixed seed makes a failure repeatable. Random bit patterns, unlike random values from a
    // range, spread over the whole span of exponents.
    std::mt19937_64 rng(99);
    for (int i = 0; i < 20000; ++i) {
        double v;
        const std::uint64_t bits = rng();
        std::memcpy(&v, &bits, sizeof v);
        // NaN and infinity are written as null, which would fail both checks below.
        if (!std::isfinite(v)) continue;
        const std::string s = format_double(v);
        // Without a point or an exponent, a JSON reader would take the number for an integer.
        ASSERT_NE(s.find_first_of(".e"), std::string::npos) << s;
        // The comparison is by value, where -0.0 equals 0.0, so the sign of zero is covered by the
        // table alone.
        ASSERT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
    }
}

TEST(ControlProtocol, ReceivedLinesAreDecodedLossilyAndTrimmed) {
    struct Row {
        std::string raw;
        std::string clean;
    };
    const std::vector<Row> rows{
        {"{\"ok\": true}\r", "{\"ok\": true}"},
        {" \t{\"ok\": true} \x0b\x0c", "{\"ok\": true}"},
        {"a\xff"
         "b",
         "ab"},
        {"\xc3\xa9t\xc3", "\xc3\xa9t"},  // truncated sequence at the end
        {"\xe2\x82"
         "A",
         "A"},  // truncated sequence before ASCII
        {"\xc0\xaf"
         "x",
         "x"},  // overlong form
        {"\xed\xa0\x80"
         "y",
         "y"},  // surrogate
        {"\xf4\x90\x80\x80"
         "z",
         "z"},                                     // above U+10FFFF
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // valid 4-byte sequence kept
        {"\xc2\xa0ZT6C\xe3\x80\x80", "ZT6C"},      // Unicode spaces trimmed too
        {"", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(clean_line(r.raw), r.clean) << r.raw;
}

TEST(ControlProtocol, HelloLiteralInErrors) {
    struct Row {
        std::string hello;
        std::string text;
    };
    // The quote mark depends on the text: single quotes by default, double quotes when it holds a
    // single quote but no double one, and single quotes with \' when it holds both. Control and
    // invisible characters are escaped, while a printable é stays as it is.
    const std::vector<Row> rows{
        {"", "bad control hello: ''"},
        {"zt6c", "bad control hello: 'zt6c'"},
        {"HELLO\tX", "bad control hello: 'HELLO\\tX'"},
        {"it's", "bad control hello: \"it's\""},
        {"'\"", "bad control hello: '\\'\"'"},
        {"a\\b", "bad control hello: 'a\\\\b'"},
        {"\x01\x7f"
         "Z",
         "bad control hello: '\\x01\\x7fZ'"},
        {"caf\xc3\xa9", "bad control hello: 'caf\xc3\xa9'"},
        {"a\xc2\x85"
         "b\xe2\x80\x8b"
         "c",
         "bad control hello: 'a\\x85b\\u200bc'"},
    };
    for (const auto& r : rows) EXPECT_EQ(bad_hello_text(r.hello), r.text);
}

TEST(ControlProtocol, RepliesMustBeOneJsonObject) {
    auto ok = parse_reply("{\"ok\": true, \"zoom\": 2.0}");
    ASSERT_TRUE(ok.ok);
    // The 2.0 must stay a floating-point value; reading it as the integer 2 would lose the type
    // the phone sent.
    EXPECT_TRUE(ok.reply["zoom"].is_number_float());
    EXPECT_EQ(ok.reply["zoom"].get<double>(), 2.0);

    // These are valid JSON of the wrong kind and get a message of their own, apart from text that
    // does not parse.
    for (const char* bad : {"[1, 2]", "\"text\"", "42", "null"}) {
        auto r = parse_reply(bad);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "control reply is not a JSON object") << bad;
    }
    // "{} {}" is here because a complete object followed by more text must be refused too.
    for (const char* bad : {"", "{\"ok\": tru", "garbage", "{} {}"}) {
        auto r = parse_reply(bad);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "control reply is not JSON") << bad;
    }
}

TEST(ControlProtocol, NestingIsMeasuredWithoutRecursionAndDeepRepliesAreRefused) {
    struct Row {
        std::string text;
        int depth;
    };
    // In the third row the outer object is level 1, its array 2, the object in that array 3 and
    // the empty array 4. With a limit of 64, seventy brackets give 65, which says "too deep" and
    // not how deep.
    const std::vector<Row> rows{
        {"", 0},
        {"{}", 1},
        {"{\"a\": [1, {\"b\": []}]}", 4},
        {"{\"a\": \"[[[{{{\"}", 1},   // brackets inside a string do not count
        {"{\"a\": \"\\\"[[[\"}", 1},  // nor after an escaped quote
        {"]]]}}}[", 1},               // stray closers never go below zero
        {std::string(70, '['), 65},   // the scan stops past the limit
    };
    for (const auto& r : rows) EXPECT_EQ(json_nesting_depth(r.text, 64), r.depth) << r.text;

    // Builds a reply whose total depth is levels + 1, because the outer object counts: nested(2,
    // false) gives {"ok": true, "deep": [[1]]}, three levels deep.
    const auto nested = [](int levels, bool objects) {
        std::string s = "{\"ok\": true, \"deep\": ";
        for (int i = 0; i < levels; ++i) s += objects ? "{\"k\": " : "[";
        s += "1";
        for (int i = 0; i < levels; ++i) s += objects ? "}" : "]";
        return s + "}";
    };
    // 64 levels in all (the reply object itself is one) still parse.
    EXPECT_TRUE(parse_reply(nested(MAX_REPLY_NESTING - 1, true)).ok);
    EXPECT_TRUE(parse_reply(nested(MAX_REPLY_NESTING - 1, false)).ok);
    // What a hostile phone sends at connect: refused, nothing built of it.
    for (const auto& [levels, objects] :
         {std::pair{MAX_REPLY_NESTING, true}, std::pair{100000, true}, std::pair{500000, false}}) {
        // The first case is a single level past the limit; the other two are deep enough to strain
        // the stack of code that recurses once per level.
        const ParsedReply r = parse_reply(nested(levels, objects));
        EXPECT_FALSE(r.ok) << levels;
        EXPECT_EQ(r.message, REPLY_TOO_DEEP_TEXT);
        // A refused reply stays null, so a caller cannot pick values out of a half-built one.
        EXPECT_TRUE(r.reply.is_null());
    }
}

}  // namespace
}  // namespace qv
