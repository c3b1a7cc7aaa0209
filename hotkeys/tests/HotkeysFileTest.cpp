// The hotkeys file as text: the written layout byte for byte, and what the
// reader takes from any text, damaged text included.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "hotkeys/HotkeysFile.h"

namespace qv {
namespace {

// A file as a person would write it by hand in the saved layout: every
// kind, both directions, several modifiers, text outside ASCII (an action
// id from another version of the app) and a threshold of its own.
const std::string HAND_WRITTEN = R"({
  "bindings": [
    {
      "id": "hk-123456789-0042",
      "action": "record_toggle",
      "kind": "key",
      "keysym": "r",
      "mods": [
        "Control"
      ],
      "button": 0,
      "axis": 0,
      "direction": 1,
      "threshold": 0.55
    },
    {
      "id": "mine",
      "action": "zoom_\u00e9\ud83d\ude00",
      "kind": "key",
      "keysym": "F2",
      "mods": [
        "Shift",
        "Control",
        "Alt"
      ],
      "button": 7,
      "axis": 2,
      "direction": -1,
      "threshold": 0.7
    },
    {
      "id": "pad",
      "action": "pgm_next",
      "kind": "pad_axis",
      "keysym": "",
      "mods": [],
      "button": 0,
      "axis": 1,
      "direction": -1,
      "threshold": 0.55
    },
    {
      "id": "say \"hi\"\\",
      "action": "pgm_prev",
      "kind": "pad_button",
      "keysym": "Left",
      "mods": [],
      "button": 3,
      "axis": 0,
      "direction": 1,
      "threshold": 1.0
    }
  ]
})";

// The values are matched to the struct's members by position. Button, axis and direction are all
// int, so swapping two of them, here or in the struct, would still compile and quietly mix up the
// expected values.
HotkeyBinding binding(std::string id, std::string action, std::string kind, std::string keysym,
                      std::vector<std::string> mods, int button, int axis, int direction, double threshold) {
    return {std::move(id), std::move(action), std::move(kind), std::move(keysym), std::move(mods), button,
            axis,          direction,         threshold};
}

const std::vector<HotkeyBinding> HAND_WRITTEN_BINDINGS = {
    binding("hk-123456789-0042", "record_toggle", "key", "r", {"Control"}, 0, 0, 1, 0.55),
    binding("mine", "zoom_\xc3\xa9\xf0\x9f\x98\x80", "key", "F2", {"Shift", "Control", "Alt"}, 7, 2, -1, 0.7),
    binding("pad", "pgm_next", "pad_axis", "", {}, 0, 1, -1, 0.55),
    binding("say \"hi\"\\", "pgm_prev", "pad_button", "Left", {}, 3, 0, 1, 1.0),
};

TEST(HotkeysFile, ReadsAndWritesTheHandWrittenFileByteForByte) {
    const HotkeysFileParse parsed = parse_hotkeys_file(HAND_WRITTEN);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    // The reader is checked against the separate list before the writer is run. With a round trip
    // alone, a mistake that both make in the same way would cancel out.
    EXPECT_EQ(parsed.bindings, HAND_WRITTEN_BINDINGS);
    EXPECT_EQ(write_hotkeys_file(parsed.bindings), HAND_WRITTEN);
    // The saved layout ends at the closing brace. The truncation test at the end depends on this
    // too.
    EXPECT_NE(HAND_WRITTEN.back(), '\n');
}

TEST(HotkeysFile, WritesNoBindingsAsAnEmptyList) {
    EXPECT_EQ(write_hotkeys_file({}), "{\n  \"bindings\": []\n}");
}

TEST(HotkeysFile, WritesWhatJsonCannotCarrySafely) {
    // Three kinds of broken UTF-8: ff is not valid anywhere, c3 begins a character that does not
    // go on, and 80 continues one that was not begun. Each has to be replaced by U+FFFD, since the
    // reader rejects text holding such bytes and the saved file would count as damaged at the next
    // load.
    HotkeyBinding b = binding("a\xff", "x", "key", "\xc3", {"\x80"}, 0, 0, 1, 0.55);
    for (const double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // JSON has no way to write a NaN or an infinity, so the default of 0.55 is written in
        // their place.
        b.threshold = bad;
        const std::string text = write_hotkeys_file({b});
        EXPECT_NE(text.find("\"id\": \"a\\ufffd\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"keysym\": \"\\ufffd\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"threshold\": 0.55"), std::string::npos) << text;
        ASSERT_TRUE(parse_hotkeys_file(text).ok);
    }
}

// What one binding object of the file loads as. "fresh" in the id column
// means that the reader leaves the id empty for the store to fill.
TEST(HotkeysFile, ReadsEachMemberOrItsDefault) {
    struct Row {
        const char* element;
        HotkeyBinding expected;
    };
    // Expected by the first three rows: a member that is absent, null, or empty or zero loads
    // alike. For the direction and the threshold this means that a stored 0 is replaced, by 1 and
    // 0.55.
    const HotkeyBinding only_action = binding("", "zoom_in", "key", "", {}, 0, 0, 1, 0.55);
    // Later rows mark how much is let through. 5.0 counts as a whole number, the int limits
    // themselves are accepted, a negative button is kept, and so are repeated modifiers and a kind
    // that is not known. Members with unknown names are skipped, nested values included.
    const std::vector<Row> rows = {
        {R"({"action": "zoom_in"})", only_action},
        {R"({"action": "zoom_in", "id": null, "mods": null, "button": null, "axis": null,
             "direction": null, "threshold": null})",
         only_action},
        {R"({"action": "zoom_in", "id": "", "mods": [], "button": 0, "axis": 0, "direction": 0,
             "threshold": 0})",
         only_action},
        {R"({})", binding("", "record_toggle", "key", "", {}, 0, 0, 1, 0.55)},
        {R"({"id": "x", "direction": -1, "threshold": 0.3, "button": -2, "axis": 5.0})",
         binding("x", "record_toggle", "key", "", {}, -2, 5, -1, 0.3)},
        {R"({"kind": "pad_button", "button": 2147483647, "axis": -2147483648, "threshold": 1})",
         binding("", "record_toggle", "pad_button", "", {}, 2147483647, -2147483648, 1, 1.0)},
        {R"({"keysym": "Right", "mods": ["Alt", "Alt"], "unknown": {"deep": [1, [2]]}})",
         binding("", "record_toggle", "key", "Right", {"Alt", "Alt"}, 0, 0, 1, 0.55)},
        {R"({"kind": "something new", "action": "pgm_selected"})",
         binding("", "pgm_selected", "something new", "", {}, 0, 0, 1, 0.55)},
    };
    for (const Row& row : rows) {
        const HotkeysFileParse parsed =
            parse_hotkeys_file(std::string(R"({"bindings": [)") + row.element + "]}");
        ASSERT_TRUE(parsed.ok) << row.element << ": " << parsed.error;
        ASSERT_EQ(parsed.bindings.size(), 1u) << row.element;
        EXPECT_EQ(parsed.bindings[0], row.expected) << row.element;
        // What is accepted writes back to the same bindings.
        EXPECT_EQ(parse_hotkeys_file(write_hotkeys_file(parsed.bindings)).bindings, parsed.bindings);
    }
}

TEST(HotkeysFile, ReadsAnyLayoutAndNoBindingsAsNone) {
    // The third text starts with a UTF-8 byte order mark and ends with a Windows line end, both of
    // which are accepted. In the last one the list is missing altogether, which also counts as no
    // bindings and not as damage.
    for (const char* text :
         {"{}", R"({"bindings": []})", "\xef\xbb\xbf{ \"bindings\" :[ ] }\r\n", R"({"other": 1})"}) {
        const HotkeysFileParse parsed = parse_hotkeys_file(text);
        EXPECT_TRUE(parsed.ok) << text << ": " << parsed.error;
        EXPECT_TRUE(parsed.bindings.empty()) << text;
    }
    const HotkeysFileParse compact = parse_hotkeys_file(
        R"({"bindings":[{"id":"a","action":"pgm_next","keysym":"Right","mods":["Control"]},{"id":"b"}]})");
    ASSERT_TRUE(compact.ok);
    ASSERT_EQ(compact.bindings.size(), 2u);
    EXPECT_EQ(compact.bindings[0].keysym, "Right");
    EXPECT_EQ(compact.bindings[1].id, "b");
}

// Damaged text gives nothing at all, not the bindings before the damage.
TEST(HotkeysFile, RejectsDamagedTextWhole) {
    // A valid binding with the comma after it, placed before the bad element in many rows. A
    // reader that kept what it had read so far would return this one, and the check for an empty
    // list would catch it.
    const std::string good = R"({"id": "a", "action": "pgm_next"}, )";
    // Well-formed JSON whose only trouble is 40 nested lists. They sit under an unknown member, so
    // the depth limit also holds for values that are otherwise skipped.
    const std::string deep = "{\"bindings\": [{\"x\": " + std::string(40, '[') + std::string(40, ']') + "}]}";
    // 2147483648 and -2147483649 lie one step outside the int limits that the test above accepts,
    // and 1e999 is too large for a double. Null is an error for the action and the kind, although
    // it stands for the default in the id, the modifiers and the numbers.
    const std::vector<std::string> damaged = {
        "",
        "   ",
        "not json",
        R"({"bindings": [)",
        R"([{"action": "zoom_in"}])",
        R"("bindings")",
        R"({"bindings": {"action": "zoom_in"}})",
        R"({"bindings": "x"})",
        "{\"bindings\": [" + good + R"("zoom_in"]})",
        "{\"bindings\": [" + good + R"(null]})",
        "{\"bindings\": [" + good + R"({"button": "x"}]})",
        "{\"bindings\": [" + good + R"({"button": true}]})",
        "{\"bindings\": [" + good + R"({"button": 1.5}]})",
        "{\"bindings\": [" + good + R"({"button": 2147483648}]})",
        "{\"bindings\": [" + good + R"({"axis": -2147483649}]})",
        "{\"bindings\": [" + good + R"({"axis": 1e300}]})",
        "{\"bindings\": [" + good + R"({"direction": "1"}]})",
        "{\"bindings\": [" + good + R"({"threshold": "0.5"}]})",
        "{\"bindings\": [" + good + R"({"threshold": 1e999}]})",
        "{\"bindings\": [" + good + R"({"action": null}]})",
        "{\"bindings\": [" + good + R"({"action": 3}]})",
        "{\"bindings\": [" + good + R"({"kind": null}]})",
        "{\"bindings\": [" + good + R"({"keysym": ["r"]}]})",
        "{\"bindings\": [" + good + R"({"id": 7}]})",
        "{\"bindings\": [" + good + R"({"mods": "Control"}]})",
        "{\"bindings\": [" + good + R"({"mods": ["Control", 1]}]})",
        "{\"bindings\": [" + good + "{\"keysym\": \"\xff\"}]}",
        "{\"bindings\": [" + good + "{\"keysym\": \"\xc3\"}]}",
        R"({"bindings": []} trailing)",
        deep,
        std::string(HOTKEYS_FILE_MAX_BYTES + 1, ' '),
    };
    for (const std::string& text : damaged) {
        const HotkeysFileParse parsed = parse_hotkeys_file(text);
        // Cuts the text short in the failure message, because the last row is longer than
        // HOTKEYS_FILE_MAX_BYTES.
        EXPECT_FALSE(parsed.ok) << text.substr(0, 80);
        EXPECT_FALSE(parsed.error.empty()) << text.substr(0, 80);
        EXPECT_TRUE(parsed.bindings.empty()) << text.substr(0, 80);
    }
}

// A file cut short anywhere (a full disk, a copy broken off) is damaged.
TEST(HotkeysFile, RejectsEveryTruncationOfAGoodFile) {
    // Stops one short of the full length, as the whole file is valid. Because the text has no
    // newline at its end, even the longest cut loses the closing brace; with one, that cut would
    // still be a good file and the test would fail.
    for (std::size_t size = 0; size < HAND_WRITTEN.size(); ++size) {
        // The view is not ended by a null character, and the rest of the good file follows it in
        // memory. The parser has to keep to the given length, or it would read on and accept the
        // cut text.
        const HotkeysFileParse parsed = parse_hotkeys_file(std::string_view(HAND_WRITTEN).substr(0, size));
        EXPECT_FALSE(parsed.ok) << "cut at " << size;
        EXPECT_TRUE(parsed.bindings.empty()) << "cut at " << size;
    }
}

}  // namespace
}  // namespace qv
