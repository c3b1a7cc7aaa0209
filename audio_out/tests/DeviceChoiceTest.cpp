// Which playback device the microphone plays into, on device lists the
// fake library hands out (with recording-only devices between them, as a
// real list has), and the sidebar's entries for them.
#include <gtest/gtest.h>

#include <map>

#include "audio_out/PlaybackDevices.h"
#include "audio_out/tests/FakeAudioBackend.h"

namespace qv {
namespace {

using test::FakeAudioBackend;
using test::FakeAudioScript;

// Output devices at the given indices of the full list; every other place
// up to the highest one holds a recording-only device.
std::vector<AudioDeviceInfo> devices_at(const std::map<int, std::string>& outputs) {
    // Position in this vector and device index must agree: the fake backend looks a device up by
    // position and writes that position into its index.
    std::vector<AudioDeviceInfo> out;
    // The map is sorted, so its last key is the highest index. Outputs at 3 and 7 give eight
    // entries, 0 to 7, with recording-only devices at the other six places. An empty map gives -1,
    // the loop does not run and the list stays empty.
    const int last = outputs.empty() ? -1 : outputs.rbegin()->first;
    for (int i = 0; i <= last; ++i) {
        auto it = outputs.find(i);
        if (it != outputs.end()) {
            // The last value is the number of output channels: 2 marks a device that can play, 0
            // one that can only record.
            out.push_back({i, it->second, 2});
        } else {
            out.push_back({i, "Microphone " + std::to_string(i), 0});
        }
    }
    return out;
}

// Holds "Cable" in mixed case, so the rows that prefer "cable" also check that case is ignored.
const char* const CABLE = "CABLE Input (VB-Audio Virtual Cable)";

// The rows fill this by position, so a new field belongs at the end with a default, as fail_from
// has; anywhere else it would shift the values of every row.
struct ChoiceCase {
    const char* name;
    std::map<int, std::string> outputs;
    // An index into the full list, which need not be an output: default_not_listed sets 1, where
    // devices_at puts "Microphone 1".
    std::optional<int> default_output;
    std::optional<std::string> preferred;
    // Empty when no device is to be picked; the label then holds the message shown in place of a
    // name.
    std::optional<int> index;
    std::string label;
    std::optional<int> fail_from = std::nullopt;  // the listing fails from this index on
};

// googletest finds this through the argument's namespace, so it must stay in the same one as
// ChoiceCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class DeviceChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DeviceChoice, PicksTheDeviceAndLabel) {
    const ChoiceCase& c = GetParam();
    FakeAudioScript script;
    script.devices = devices_at(c.outputs);
    script.default_output = c.default_output;
    script.fail_from = c.fail_from;
    // The backend takes its script by value, so every field has to be set before this line.
    FakeAudioBackend backend(script);
    const VirtualMicChoice got = pick_virtual_mic_device(backend, c.preferred);
    EXPECT_EQ(got.index, c.index);
    // The index alone does not tell the cases apart: device 3 is expected with the plain name when
    // preferred, with the "default" hint when it is the default, and with "no virtual cable found"
    // when it is not.
    EXPECT_EQ(got.label, c.label);
}

const std::string AUTO = "Auto (virtual cable)";

// Together the rows fix an order of precedence. Index and name agreeing wins ("4: Speakers" picks
// 4, not its namesake at 1), then the name ("3: Speakers" picks 5 once 3 is HDMI), then the bare
// index ("12: gone device" picks HDMI at 12), then the automatic choice. In listing_fails_part_way
// the failure at 2 hides the cable at 3, so the default at 0 is taken. The lambda at the end turns
// each row's name into its test name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceChoice,
    ::testing::Values(
        // The automatic choice.
        ChoiceCase{"auto_prefers_the_cable", {{3, "Speakers"}, {7, CABLE}}, 3, AUTO, 7, CABLE},
        ChoiceCase{"no_preference_is_auto", {{3, "Speakers"}, {7, CABLE}}, 3, std::nullopt, 7, CABLE},
        ChoiceCase{"empty_preference_is_auto", {{3, "Speakers"}, {7, CABLE}}, 3, "", 7, CABLE},
        ChoiceCase{"hints_ignore_case",
                   {{1, "Speakers"}, {4, "VoiceMeeter Input (VB-Audio VoiceMeeter VAIO)"}},
                   1,
                   AUTO,
                   4,
                   "VoiceMeeter Input (VB-Audio VoiceMeeter VAIO)"},
        ChoiceCase{"first_hinted_device_in_list_order",
                   {{2, "quillmarsh_tap"}, {5, CABLE}},
                   5,
                   AUTO,
                   2,
                   "quillmarsh_tap"},
        ChoiceCase{"only_the_default",
                   {{3, "Speakers"}},
                   3,
                   AUTO,
                   3,
                   "Speakers (default — install VB-Cable for Zoom mic)"},
        ChoiceCase{"default_not_listed", {{3, "Speakers"}}, 1, AUTO, 3, "Speakers (no virtual cable found)"},
        ChoiceCase{
            "no_default", {{3, "Speakers"}}, std::nullopt, AUTO, 3, "Speakers (no virtual cable found)"},
        ChoiceCase{
            "no_devices", {}, std::nullopt, AUTO, std::nullopt, "(no playback devices — install PortAudio)"},
        ChoiceCase{"listing_fails_at_once",
                   {{3, "Speakers"}},
                   3,
                   AUTO,
                   std::nullopt,
                   "(no playback devices — install PortAudio)",
                   0},
        ChoiceCase{"listing_fails_part_way",
                   {{0, "Speakers"}, {3, CABLE}},
                   0,
                   AUTO,
                   0,
                   "Speakers (default — install VB-Cable for Zoom mic)",
                   2},
        // The operator's preference.
        ChoiceCase{
            "entry_of_the_list", {{3, "Speakers"}, {7, CABLE}}, 3, "7: " + std::string(CABLE), 7, CABLE},
        ChoiceCase{"part_of_a_name_ignoring_case", {{3, "Speakers"}, {7, CABLE}}, 3, "cable", 7, CABLE},
        ChoiceCase{"name_contained_in_the_preference",
                   {{3, "Speakers"}, {7, CABLE}},
                   7,
                   "my Speakers please",
                   3,
                   "Speakers"},
        ChoiceCase{"index_of_a_gone_name",
                   {{3, "Speakers"}, {7, CABLE}, {12, "HDMI"}},
                   3,
                   "12: gone device",
                   12,
                   "HDMI"},
        ChoiceCase{
            "index_not_listed_falls_to_auto", {{3, "Speakers"}, {7, CABLE}}, 3, "12: gone device", 7, CABLE},
        ChoiceCase{
            "index_with_blanks", {{3, "Speakers"}, {7, CABLE}, {12, "HDMI"}}, 3, "  12 : gone", 12, "HDMI"},
        ChoiceCase{"text_before_colon_not_a_number", {{3, "Speakers"}, {7, CABLE}}, 3, "x12: gone", 7, CABLE},
        ChoiceCase{"matching_nothing_falls_to_auto",
                   {{3, "Speakers"}},
                   3,
                   "Headset",
                   3,
                   "Speakers (default — install VB-Cable for Zoom mic)"},
        // An entry names its index: two devices may share a name, and a
        // shorter name listed earlier must not take the entry's place.
        ChoiceCase{"entry_of_the_second_of_two_namesakes",
                   {{1, "Speakers"}, {4, "Speakers"}},
                   1,
                   "4: Speakers",
                   4,
                   "Speakers"},
        ChoiceCase{"entry_of_a_longer_name",
                   {{1, "Speakers"}, {3, "Speakers (USB)"}},
                   1,
                   "3: Speakers (USB)",
                   3,
                   "Speakers (USB)"},
        ChoiceCase{"entry_whose_index_now_names_another",
                   {{3, "HDMI"}, {5, "Speakers"}},
                   3,
                   "3: Speakers",
                   5,
                   "Speakers"},
        // A device without a name matches no preference.
        ChoiceCase{"nameless_device_matches_nothing", {{0, ""}, {2, "Speakers"}}, 0, "Speak", 2, "Speakers"},
        ChoiceCase{"nameless_device_and_no_match",
                   {{0, ""}, {2, "Speakers"}},
                   2,
                   "Headset",
                   2,
                   "Speakers (default — install VB-Cable for Zoom mic)"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

TEST(DeviceList, KeepsOutputDevicesWithTheirIndicesAndStopsAtAFailure) {
    FakeAudioScript script;
    script.devices = devices_at({{1, "Speakers"}, {4, CABLE}, {6, "HDMI"}});
    // Devices 0 to 4 can be read and 5 fails, so HDMI at 6 is not reached, while the two outputs
    // found before the failure are kept.
    script.fail_from = 5;
    FakeAudioBackend backend(script);
    EXPECT_EQ(list_playback_devices(backend), (std::vector<PlaybackDevice>{{1, "Speakers"}, {4, CABLE}}));

    // Here the listing itself succeeds, but neither device has an output channel.
    FakeAudioBackend recording_only(test::script_listing({{0, "Microphone", 0}, {1, "Line in", 0}}));
    EXPECT_TRUE(list_playback_devices(recording_only).empty());

    // Device 0 could be read, but without a count nothing is listed.
    FakeAudioBackend count_fails(test::script_listing(devices_at({{0, "Speakers"}}), true));
    EXPECT_TRUE(list_playback_devices(count_fails).empty());

    // open_session returns a null session here, which both functions have to cope with. The label
    // is the same as for an empty list; the load error's text does not appear in it.
    FakeAudioBackend not_loaded(test::script_failing_to_load("no library"));
    EXPECT_TRUE(list_playback_devices(not_loaded).empty());
    EXPECT_EQ(pick_virtual_mic_device(not_loaded, std::nullopt),
              (VirtualMicChoice{std::nullopt, "(no playback devices — install PortAudio)"}));
}

TEST(DeviceEntries, AutoFirstThenIndexAndNameAndTheTextKeptOnlyWhileListed) {
    // The number in an entry is the device's own index, 1 and 4 here, not its place in the list;
    // the choice relies on it to tell namesakes apart.
    const std::vector<std::string> entries = mic_device_entries({{1, "Speakers"}, {4, CABLE}});
    EXPECT_EQ(entries, (std::vector<std::string>{AUTO, "1: Speakers", "4: " + std::string(CABLE)}));
    EXPECT_EQ(mic_device_entries({}), (std::vector<std::string>{AUTO}));

    struct Row {
        std::string current;
        std::string after;
    };
    // Only a whole entry is kept. "cable" would pick a device as a preference, yet here it falls
    // back to the automatic entry, as the empty text does.
    for (const Row& r : std::vector<Row>{{"1: Speakers", "1: Speakers"},
                                         {AUTO, AUTO},
                                         {"2: Speakers (gone)", AUTO},
                                         {"cable", AUTO},
                                         {"", AUTO}}) {
        // All rows share this one line, so the current text is added to the message to show which
        // row failed.
        EXPECT_EQ(mic_device_text_after_refresh(entries, r.current), r.after) << r.current;
    }
}

}  // namespace
}  // namespace qv
