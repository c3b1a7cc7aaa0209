// The hotkeys file on disk: loading with its defaults, saving, the copy of
// a damaged file, and ids that stay unique.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include "hotkeys/HotkeyStore.h"
#include "hotkeys/HotkeysFile.h"
#include "testsupport/Environment.h"
#include "testsupport/TempDir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Copies the bytes one for one, line ends included, so comparisons with it are exact.
std::string read_text(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = test::read_file(path);
    return {bytes.begin(), bytes.end()};
}

// An output stream does not create directories, so the parent is made first. Binary mode keeps
// "\n" from turning into "\r\n" on Windows, which would upset the byte comparisons. The stream is
// a temporary that closes at the end of the statement, so the text is written out before a test
// goes on to load it.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The four defaults, ids aside.
void expect_defaults(const std::vector<HotkeyBinding>& bindings) {
    // A failed ASSERT leaves only this helper, not the test that called it. It is here to protect
    // the indexing below from a short list.
    ASSERT_EQ(bindings.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"record_toggle", "r"}, {"stream_toggle", "l"}, {"pgm_next", "Right"}, {"pgm_prev", "Left"}};
    // The id values are not checked here, only that the four differ: a repeated one would leave
    // the set with fewer than four entries.
    std::set<std::string> ids;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bindings[i].action, expected[i].first);
        EXPECT_EQ(bindings[i].kind, "key");
        EXPECT_EQ(bindings[i].keysym, expected[i].second);
        EXPECT_EQ(bindings[i].mods, std::vector<std::string>{"Control"});
        EXPECT_EQ(bindings[i].button, 0);
        EXPECT_EQ(bindings[i].axis, 0);
        EXPECT_EQ(bindings[i].direction, 1);
        // An exact comparison of doubles, so the default has to be the very value that the literal
        // 0.55 gives.
        EXPECT_EQ(bindings[i].threshold, 0.55);
        EXPECT_EQ(label_for(bindings[i]), "Control+" + expected[i].second);
        ids.insert(bindings[i].id);
    }
    EXPECT_EQ(ids.size(), 4u);
}

// Accepts a first number of one to nine digits without leading zeros, then four digits, then an
// optional number such as unique_binding_id appends. "hk-987654321-0007" and "hk-1-0001-2" fit,
// "hk-01-0001" does not. The pattern is static so that the loop over 2000 ids compiles it once.
bool is_new_id(const std::string& id) {
    static const std::regex form("hk-(0|[1-9][0-9]{0,8})-[0-9]{4}(-[0-9]+)?");
    return std::regex_match(id, form);
}

// GoogleTest builds a new fixture object for each test, so each starts with its own temporary home
// and no hotkeys file. Both paths are spelled out here instead of being taken from
// hotkeys_file_path, which makes them an independent check on where the store puts its files.
class HotkeyStoreTest : public ::testing::Test {
protected:
    test::TempDir home{"qv-hotkeys"};
    fs::path file() const { return home.path() / ".quillmarsh" / "companion_hotkeys.json"; }
    fs::path bad() const { return home.path() / ".quillmarsh" / "companion_hotkeys.json.bad"; }
};

TEST_F(HotkeyStoreTest, TheFileLivesUnderTheHomeDirectory) {
    EXPECT_EQ(hotkeys_file_path(home.path()), file());
    EXPECT_EQ(HotkeyStore::load(home.path()).path(), file());
    // Without a home the path is empty, not one relative to the working directory.
    EXPECT_TRUE(hotkeys_file_path({}).empty());

    // By default, the user's home directory: here pointed at the test's.
    const char* old_home = std::getenv(test::home_variable());
    // The text is copied because the pointer from getenv may go stale once the environment
    // changes. The optional keeps a variable that was not set apart from one set to an empty text.
    const std::optional<std::string> saved_home =
        old_home != nullptr ? std::optional<std::string>(old_home) : std::nullopt;
    test::set_environment_variable(test::home_variable(), home.path().string());
    write_text(file(), R"({"bindings": [{"id": "from-home"}]})");
    const HotkeyStore store = HotkeyStore::load();
    // The old value goes back before the assertions: a failing ASSERT_EQ returns at once and would
    // leave later tests with this test's home.
    test::set_environment_variable(test::home_variable(), saved_home);
    EXPECT_EQ(store.path(), file());
    ASSERT_EQ(store.bindings.size(), 1u);
    EXPECT_EQ(store.bindings[0].id, "from-home");
}

TEST_F(HotkeyStoreTest, NoFileGivesTheDefaultsAndWritesNothing) {
    const HotkeyStore store = HotkeyStore::load(home.path());
    expect_defaults(store.bindings);
    EXPECT_EQ(store.load_message(), "");
    // An empty home also shows that loading did not create the settings directory.
    EXPECT_TRUE(fs::is_empty(home.path()));
    for (const HotkeyBinding& b : store.bindings) EXPECT_TRUE(is_new_id(b.id)) << b.id;
}

// Every load case, by the file's content. "defaults": the four default
// bindings; otherwise the one binding expected, with "*" as its id when
// a fresh one is due. `damaged`: the file is copied beside itself and the
// load says so.
TEST_F(HotkeyStoreTest, LoadCases) {
    // When `defaults` is true, `expected` is not looked at, which is why those rows leave it as
    // {}.
    struct Row {
        const char* name;
        std::string content;
        bool defaults;
        bool damaged;
        HotkeyBinding expected;
    };
    // Sets only the four members passed in. The others keep the struct's defaults, so comparing
    // whole bindings also checks what the loader fills in for members that the file leaves out.
    auto key = [](std::string id, std::string action, std::string keysym, std::vector<std::string> mods) {
        HotkeyBinding b;
        b.id = std::move(id);
        b.action = std::move(action);
        b.keysym = std::move(keysym);
        b.mods = std::move(mods);
        return b;
    };
    HotkeyBinding axis_down = key("ax", "zoom_in", "", {});
    axis_down.kind = "pad_axis";
    axis_down.axis = 1;
    axis_down.direction = -1;
    // Differs from axis_down only in its direction: a stored 0 is loaded as 1, while a stored -1
    // is kept.
    HotkeyBinding axis_zero = axis_down;
    axis_zero.direction = 1;
    // An empty or blank file counts as having no bindings here, although parse_hotkeys_file
    // rejects the same text as damaged, so the store has to tell the two apart. The "one bad
    // button" row shows that a single wrong value costs the whole file: its valid first binding
    // "k" is dropped too and the defaults come in.
    const std::vector<Row> rows = {
        {"empty file", "", true, false, {}},
        {"white space", " \n\t", true, false, {}},
        {"empty object", "{}", true, false, {}},
        {"empty list", R"({"bindings": []})", true, false, {}},
        {"only an action", R"({"bindings": [{"action": "zoom_in"}]})", false, false,
         key("*", "zoom_in", "", {})},
        {"stored direction -1",
         R"({"bindings": [{"id": "ax", "action": "zoom_in", "kind": "pad_axis", "axis": 1, "direction": -1}]})",
         false, false, axis_down},
        {"direction 0",
         R"({"bindings": [{"id": "ax", "action": "zoom_in", "kind": "pad_axis", "axis": 1, "direction": 0}]})",
         false, false, axis_zero},
        {"null id", R"({"bindings": [{"id": null, "keysym": "F2", "mods": ["Shift"]}]})", false, false,
         key("*", "record_toggle", "F2", {"Shift"})},
        {"one bad button", R"({"bindings": [{"id": "k", "keysym": "x"}, {"button": "x"}]})", true, true, {}},
        {"not JSON", "{bindings", true, true, {}},
        {"a list at the top", R"([{"action": "zoom_in"}])", true, true, {}},
        {"an element not an object", R"({"bindings": [{"id": "k"}, 3]})", true, true, {}},
        {"cut short", R"({"bindings": [{"id": "k", "keysym": "x"}, {"id")", true, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the row before left behind. A .bad copy from a damaged row would otherwise
        // fail the check on that file in the next undamaged one.
        fs::remove_all(home.path() / ".quillmarsh");
        write_text(file(), row.content);
        const HotkeyStore store = HotkeyStore::load(home.path());
        if (row.defaults) {
            expect_defaults(store.bindings);
        } else {
            ASSERT_EQ(store.bindings.size(), 1u);
            // Works on a copy, so that a fresh id can be replaced by "*" once its form is checked,
            // and the remaining members compared in one step.
            HotkeyBinding got = store.bindings[0];
            if (row.expected.id == "*") {
                EXPECT_TRUE(is_new_id(got.id)) << got.id;
                got.id = "*";
            }
            EXPECT_EQ(got, row.expected);
        }
        EXPECT_EQ(read_text(file()), row.content) << "the file is left as it was";
        EXPECT_EQ(fs::exists(bad()), row.damaged);
        if (row.damaged) {
            EXPECT_EQ(read_text(bad()), row.content);
            // rfind with position 0 can match only at the start, so the result 0 means that the
            // message begins with this text. The reason that follows differs from row to row and
            // is left open.
            EXPECT_EQ(store.load_message().rfind("Hotkeys file damaged \u00b7 ", 0), 0u)
                << store.load_message();
            EXPECT_NE(
                store.load_message().find("kept as " + bad().string() + " \u2014 default hotkeys in use"),
                std::string::npos)
                << store.load_message();
        } else {
            EXPECT_EQ(store.load_message(), "");
        }
    }
}

TEST_F(HotkeyStoreTest, SavingAndLoadingGiveTheHandWrittenFileByteForByte) {
    const std::string hand_written = R"({
  "bindings": [
    {
      "id": "hk-987654321-0007",
      "action": "iso_down",
      "kind": "key",
      "keysym": "minus",
      "mods": [
        "Shift",
        "Control"
      ],
      "button": 0,
      "axis": 0,
      "direction": 1,
      "threshold": 0.55
    },
    {
      "id": "caf\u00e9",
      "action": "pgm_prev",
      "kind": "pad_axis",
      "keysym": "",
      "mods": [],
      "button": 4,
      "axis": 1,
      "direction": -1,
      "threshold": 0.55
    }
  ]
})";
    write_text(file(), hand_written);
    HotkeyStore store = HotkeyStore::load(home.path());
    ASSERT_EQ(store.bindings.size(), 2u);
    EXPECT_EQ(store.bindings[1].id, "caf\xc3\xa9");
    // The sign is U+2212, the minus character, not the ASCII hyphen.
    EXPECT_EQ(label_for(store.bindings[1]), "Pad axis 1\u2212");
    // With the file gone, the text read back can only come from the save.
    fs::remove(file());
    ASSERT_TRUE(store.save().ok);
    EXPECT_EQ(read_text(file()), hand_written);
    EXPECT_EQ(HotkeyStore::load(home.path()).bindings, store.bindings);
}

TEST_F(HotkeyStoreTest, SavedDefaultsLoadWithTheirIds) {
    HotkeyStore store = HotkeyStore::load(home.path());
    const HotkeySaveResult saved = store.save();
    ASSERT_TRUE(saved.ok) << saved.message;
    EXPECT_EQ(saved.message, "");
    // Equality covers the ids as well. They are made when the defaults are, so a second load that
    // fell back to defaults instead of reading the file could be told by them.
    EXPECT_EQ(HotkeyStore::load(home.path()).bindings, store.bindings);
    // Only the file itself: the temporary file was renamed over it.
    std::vector<fs::path> names;
    // The iterator promises no order, which does not matter as one entry is expected. Comparing
    // the whole list makes any other entry a failure.
    for (const auto& entry : fs::directory_iterator(file().parent_path())) names.push_back(entry.path());
    EXPECT_EQ(names, std::vector<fs::path>{file()});
}

TEST_F(HotkeyStoreTest, AfterEveryBindingIsDeletedTheNextStartHasTheDefaults) {
    HotkeyStore store = HotkeyStore::load(home.path());
    // The store saves the empty list as it is, but loading treats an empty list like a missing
    // file. Having no hotkeys at all therefore lasts only until the next load.
    store.bindings.clear();
    ASSERT_TRUE(store.save().ok);
    EXPECT_EQ(read_text(file()), "{\n  \"bindings\": []\n}");
    expect_defaults(HotkeyStore::load(home.path()).bindings);
}

TEST_F(HotkeyStoreTest, ADamagedFileIsKeptWhenTheNextSaveReplacesIt) {
    const std::string damaged = R"({"bindings": [{"id": "mine", "keysym": "F5"}, {"button": "x"}]})";
    write_text(file(), damaged);
    HotkeyStore store = HotkeyStore::load(home.path());
    expect_defaults(store.bindings);
    // Compares the whole message, with the parser's own reason in the middle. The reason names the
    // member at fault, here the button of the second binding.
    EXPECT_EQ(store.load_message(),
              "Hotkeys file damaged \u00b7 \"button\" is not a whole number \u00b7 kept as " +
                  bad().string() + " \u2014 default hotkeys in use");
    // Leaves three bindings, so the list loaded at the end cannot be mistaken for a fallback to
    // the four defaults.
    store.bindings.pop_back();
    ASSERT_TRUE(store.save().ok);
    // The copy was made by the load. It is checked once after the save and once after another
    // load, since neither may replace it with the good file that now stands at the main path.
    EXPECT_EQ(read_text(bad()), damaged);
    EXPECT_EQ(HotkeyStore::load(home.path()).bindings, store.bindings);
    EXPECT_EQ(read_text(bad()), damaged);
}

// When no copy can be made at load, the first save moves the damaged file
// aside, and fails rather than overwrite it when it cannot.
TEST_F(HotkeyStoreTest, ADamagedFileThatCannotBeCopiedIsMovedAsideBeforeTheFirstSave) {
    const std::string damaged = "{\"bindings\": [{\"id\": \"mine\"}";
    write_text(file(), damaged);
    // A directory with something in it stands where the copy should go. A file can be neither
    // copied nor renamed onto it, so both the load and the first save find the place taken.
    fs::create_directories(bad() / "in the way");
    HotkeyStore store = HotkeyStore::load(home.path());
    expect_defaults(store.bindings);
    EXPECT_EQ(store.load_message().rfind("Hotkeys file damaged \u00b7 ", 0), 0u) << store.load_message();
    EXPECT_NE(store.load_message().find("the file is moved to " + bad().string() + " at the first change"),
              std::string::npos)
        << store.load_message();

    // The damaged file is the only record of the user's bindings at this point, so the save has to
    // give up before it writes anything. The bindings in memory stay usable.
    const HotkeySaveResult blocked = store.save();
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.message.rfind("Hotkeys not saved \u00b7 the damaged file could not be set aside", 0),
              0u)
        << blocked.message;
    EXPECT_EQ(read_text(file()), damaged);
    expect_defaults(store.bindings);

    // The same store object tries again once the way is free. The failed save must not have made
    // it forget that the damaged file still has to be moved: the second save first moves it to the
    // .bad path, then writes the new one.
    fs::remove_all(bad());
    ASSERT_TRUE(store.save().ok);
    EXPECT_EQ(read_text(bad()), damaged);
    EXPECT_EQ(HotkeyStore::load(home.path()).bindings, store.bindings);
}

TEST_F(HotkeyStoreTest, AFailedSaveIsReportedAndChangesNothing) {
    // A file where the directory should be.
    write_text(home.path() / "x", "");
    fs::rename(home.path() / "x", home.path() / ".quillmarsh");
    HotkeyStore store = HotkeyStore::load(home.path());
    // A copy taken before the save, to show that a failure leaves the bindings in memory as they
    // were.
    const auto before = store.bindings;
    const HotkeySaveResult saved = store.save();
    EXPECT_FALSE(saved.ok);
    // Only the beginning is compared, up to the directory's path. Whatever detail comes after it
    // is not fixed by this test.
    EXPECT_EQ(
        saved.message.rfind("Hotkeys not saved \u00b7 cannot create " + file().parent_path().string(), 0), 0u)
        << saved.message;
    EXPECT_EQ(store.bindings, before);
    EXPECT_TRUE(fs::is_regular_file(home.path() / ".quillmarsh"));

    // A directory in the file's place.
    fs::remove(home.path() / ".quillmarsh");
    // Makes the hotkeys path itself a directory. The entry inside lets the last check see that the
    // failed save did not clear it away to make room.
    fs::create_directories(file() / "inner");
    HotkeyStore blocked = HotkeyStore::load(home.path());
    expect_defaults(blocked.bindings);
    const HotkeySaveResult over_dir = blocked.save();
    EXPECT_FALSE(over_dir.ok);
    EXPECT_EQ(over_dir.message.rfind("Hotkeys not saved \u00b7 ", 0), 0u) << over_dir.message;
    EXPECT_TRUE(fs::is_directory(file() / "inner"));
}

// A hotkeys file linked from elsewhere stays a link; its target changes.
TEST_F(HotkeyStoreTest, ALinkedFileStaysLinked) {
    const fs::path kept = home.path() / "settings" / "hotkeys.json";
    write_text(kept, R"({"bindings": [{"id": "linked", "keysym": "F3"}]})");
    // The link is made directly, not through write_text, so its directory has to be created first.
    fs::create_directories(file().parent_path());
    std::error_code ec;
    // The error_code form reports a failure in `ec` instead of throwing, which lets the test be
    // skipped where links are not available.
    fs::create_symlink(kept, file(), ec);
    // MinGW's C++ library makes no symbolic links on Windows.
    if (ec) GTEST_SKIP() << "no symbolic link: " << ec.message();
    HotkeyStore store = HotkeyStore::load(home.path());
    ASSERT_EQ(store.bindings.size(), 1u);
    // Changes the key from F3 to F4, so that the target's text shows whether the save reached it.
    store.bindings[0].keysym = "F4";
    ASSERT_TRUE(store.save().ok);
    // Renaming a new file onto the link's own path would put a plain file in its place. The save
    // has to write to the file that the link points to.
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(HotkeyStore::load(home.path()).bindings, store.bindings);
    EXPECT_NE(read_text(kept).find("\"F4\""), std::string::npos);
}

TEST_F(HotkeyStoreTest, WithoutAHomeDirectoryTheDefaultsWorkAndSavesFail) {
    // An empty path stands for a missing home. The defaults can still be used in memory, and the
    // message differs from the one for damage because there is no file to keep.
    HotkeyStore store = HotkeyStore::load(fs::path());
    expect_defaults(store.bindings);
    EXPECT_EQ(store.load_message(),
              "Hotkeys file \u00b7 no home directory \u2014 default hotkeys in use, changes are not saved");
    const HotkeySaveResult saved = store.save();
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.message, "Hotkeys not saved \u00b7 no home directory");
}

TEST_F(HotkeyStoreTest, IdsAreUniqueWithinTheStore) {
    // Ids repeated in the file (an older version could make them): the
    // first keeps its id, the others get fresh ones.
    write_text(file(), R"({"bindings": [{"id": "same", "keysym": "a"}, {"id": "same", "keysym": "b"},
                                        {"keysym": "c"}, {"id": "", "keysym": "d"}, {"id": "same", "keysym": "e"}]})");
    // Of the five entries only the first keeps its id. The second and the fifth repeat it, the
    // third has none and the fourth has an empty one, so four fresh ids are due.
    HotkeyStore store = HotkeyStore::load(home.path());
    ASSERT_EQ(store.bindings.size(), 5u);
    EXPECT_EQ(store.bindings[0].id, "same");
    std::set<std::string> ids;
    for (const HotkeyBinding& b : store.bindings) ids.insert(b.id);
    EXPECT_EQ(ids.size(), 5u);

    // Many new bindings in a burst, far more than one per millisecond.
    for (int i = 0; i < 2000; ++i) {
        // Each id joins the store's bindings before the next is drawn, so new_id can take those
        // already given into account. The set still holds the five ids from the file, and insert
        // reports false in `second` for one seen before.
        HotkeyBinding b;
        b.id = store.new_id();
        ASSERT_TRUE(is_new_id(b.id)) << b.id;
        ASSERT_TRUE(ids.insert(b.id).second) << b.id;
        store.bindings.push_back(b);
    }
}

TEST(HotkeyIds, NewIdsHaveTheClockForm) {
    // The pattern has no optional last number, unlike the one in is_new_id: this function is given
    // no bindings, so it cannot tell whether an id is taken. The first group is the millisecond
    // part compared with the clock below.
    const std::string id = _new_id();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(id, m, std::regex("hk-(0|[1-9][0-9]{0,8})-([0-9]{4})"))) << id;
    // The remainder keeps at most nine digits of the clock and starts again from 0 after
    // 1'000'000'000 ms, about eleven and a half days.
    const long long ms_now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count() %
                             1'000'000'000;
    const long long ms = std::stoll(m[1].str());
    // Taken just before; the modulo may have wrapped in between.
    EXPECT_TRUE((ms_now - ms >= 0 && ms_now - ms < 60'000) || ms_now < 60'000) << id;
}

TEST(HotkeyIds, UniqueIdAddsTheFirstFreeNumber) {
    // A free id comes back unchanged, and numbering begins at 2. "other" is taken, so it becomes
    // "other-2"; for "hk-1-0001" the "-2" is taken as well, so the result ends in "-3".
    std::vector<HotkeyBinding> bindings(3);
    bindings[0].id = "hk-1-0001";
    bindings[1].id = "hk-1-0001-2";
    bindings[2].id = "other";
    EXPECT_EQ(unique_binding_id("free", bindings), "free");
    EXPECT_EQ(unique_binding_id("other", bindings), "other-2");
    EXPECT_EQ(unique_binding_id("hk-1-0001", bindings), "hk-1-0001-3");
    expect_defaults(_default_bindings());
}

TEST(HotkeyLabels, ShowTheInput) {
    struct Row {
        std::string kind;
        std::string keysym;
        std::vector<std::string> mods;
        int button, axis, direction;
        std::string label;
    };
    // Modifiers appear in their stored order, and an empty key name shows as a dash. Pad labels
    // leave out the key and modifiers even when these are set. A kind that is neither "key" nor
    // "pad_button" is labelled as an axis, and only a negative direction gives the minus sign, so
    // 0 shows "+".
    const std::vector<Row> rows = {
        {"key", "r", {"Control"}, 0, 0, 1, "Control+r"},
        {"key", "", {}, 0, 0, 1, "\u2014"},
        {"key", "", {"Control"}, 0, 0, 1, "Control+\u2014"},
        {"key", "F2", {"Shift", "Control", "Alt"}, 0, 0, 1, "Shift+Control+Alt+F2"},
        {"pad_button", "r", {"Control"}, 3, 0, 1, "Pad button 3"},
        {"pad_axis", "", {}, 0, 1, -1, "Pad axis 1\u2212"},
        {"pad_axis", "", {}, 0, 2, 1, "Pad axis 2+"},
        {"pad_axis", "", {}, 0, 0, 0, "Pad axis 0+"},
        {"anything", "", {}, 5, 4, -2, "Pad axis 4\u2212"},
    };
    for (const Row& row : rows) {
        HotkeyBinding b;
        b.kind = row.kind;
        b.keysym = row.keysym;
        b.mods = row.mods;
        b.button = row.button;
        b.axis = row.axis;
        b.direction = row.direction;
        EXPECT_EQ(label_for(b), row.label) << row.kind << " " << row.keysym;
    }
}

}  // namespace
}  // namespace qv
