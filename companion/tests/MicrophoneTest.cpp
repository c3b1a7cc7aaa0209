// The virtual microphone from the window: started at construction with the
// device box's text, playing the Program phone into a real device paced in
// real time (testsupport/SoundTap.h) and following cuts, the device box
// filled by "Refresh", "Apply mic" replacing the player, and the player
// stopped at shutdown.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QtTest/QTest>
#include <algorithm>
#include <filesystem>

#include "audio_out/VirtualMicPlayer.h"
#include "companion/CompanionApp.h"
#include "companion/MainWindow.h"
#include "companion/tests/FakeTray.h"
#include "companion/tests/OnAirSupport.h"
#include "companion/tests/QtTestSupport.h"
#include "testsupport/SoundTap.h"
#include "testsupport/ToneAnalysis.h"

namespace qv {
namespace {

using test::pump_for;
using test::pump_until;
using test::SoundTap;

const std::string TAP = SoundTap::TAP_DEVICE;

std::uintmax_t tap_frames(const std::filesystem::path& file) {
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(file, ec);
    return ec ? 0 : bytes / 4;
}

struct Microphone : ::testing::Test {
    void SetUp() override {
        test::qapp();
        std::string why;
        // Before the app starts the audio library, which reads its devices once.
        tap = SoundTap::process_tap(&why);
        ASSERT_NE(tap, nullptr) << why;
        AppPlatform platform;
        platform.tray = std::make_shared<test::FakeTray>(false);
        app = std::make_unique<CompanionApp>("127.0.0.1", 8787, false, true, platform);
        app->audio.mic_devices.subscribe([this](const std::vector<std::string>&) { ++listings; });
    }
    void TearDown() override {
        if (app && app->root) app->on_close();
        pump_for(20);
        app.reset();
    }
    // The device box's entry for a device of the tap, once listed.
    std::string entry_for(const std::string& device) {
        std::string found;
        pump_until(
            [&] {
                for (const auto& e : app->audio.mic_devices.get()) {
                    if (e.size() > device.size() && e.ends_with(": " + device)) found = e;
                }
                return !found.empty();
            },
            20000);
        return found;
    }
    int listings = 0;  // device lists shown in the box (the first is the initial one)
    SoundTap* tap = nullptr;
    std::unique_ptr<CompanionApp> app;
};

TEST_F(Microphone, PlaysTheProgramPhoneAndACutBringsTheNextOneWithin100ms) {
    // Construction step 12: a player for the box's text.
    ASSERT_NE(app->vmic(), nullptr);
    EXPECT_EQ(app->vmic()->device_label, std::optional<std::string>("Auto (virtual cable)"));
    ASSERT_TRUE(pump_until(
        [&] { return app->audio_status_var.get() == "Audio → " + TAP + " (waiting for PGM)"; }, 20000))
        << app->audio_status_var.get();

    const std::vector<std::string> small = {"--width", "320", "--height", "240"};
    std::vector<std::string> a_opts = small, b_opts = small;
    a_opts.insert(a_opts.end(), {"--tone", "440"});
    b_opts.insert(b_opts.end(), {"--tone", "1000"});
    test::SimPhone a("127.0.0.2", "Phone A", a_opts);
    test::SimPhone b("127.0.0.3", "Phone B", b_opts);
    ASSERT_TRUE(a.ready() && b.ready());
    const std::string key_a = app->_add_manual_source(a.host(), a.port());
    const std::string key_b = app->_add_manual_source(b.host(), b.port());
    app->_connect_key(key_b);
    app->_cut_key(key_a);
    ASSERT_TRUE(
        pump_until([&] { return app->audio_status_var.get() == "Audio → " + TAP + " (48000Hz 2ch)"; }, 20000))
        << app->audio_status_var.get();
    const std::filesystem::path file = tap->tap_file(48000, 2);
    ASSERT_TRUE(pump_until([&] { return tap_frames(file) >= 48000; }, 20000));

    const std::uintmax_t at_cut = tap_frames(file);
    app->_cut_key(key_b);
    ASSERT_TRUE(pump_until([&] { return tap_frames(file) >= at_cut + 48000; }, 20000));

    const std::vector<std::int16_t> got = test::read_channel(file, 2, 0);
    // Phone A on air before the cut, phone B after it.
    const auto dominant = [&](std::size_t from, double hz, double other) {
        return test::tone_power(got, from, 24000, 48000, hz) >
               20 * test::tone_power(got, from, 24000, 48000, other);
    };
    EXPECT_TRUE(dominant(at_cut - 24000, 440, 1000));
    const test::CutSeen cut = test::find_cut(got, at_cut, at_cut + 48000, 48000, 440, 1000);
    ASSERT_TRUE(cut.b_seen);
    EXPECT_LE((static_cast<double>(cut.b_from) - static_cast<double>(at_cut)) / 48.0, 100.0);
    EXPECT_TRUE(cut.a_after_b.empty());
    EXPECT_TRUE(dominant(cut.b_from + 4800, 1000, 440));

    // Shutdown step 4 ends the player.
    app->on_close();
    EXPECT_EQ(app->vmic(), nullptr);
}

TEST_F(Microphone, RefreshFillsTheBoxAndApplyMicReplacesThePlayerWithTheChosenDevice) {
    // The box is filled once when the sidebar is built.
    const std::string decoy = entry_for(SoundTap::DECOY_DEVICE);
    ASSERT_FALSE(decoy.empty()) << testing::PrintToString(app->audio.mic_devices.get());
    const std::vector<std::string> entries = app->audio.mic_devices.get();
    EXPECT_EQ(entries.front(), "Auto (virtual cable)");
    EXPECT_NE(std::find_if(entries.begin(), entries.end(),
                           [](const std::string& e) { return e.ends_with(": " + TAP); }),
              entries.end());
    ASSERT_TRUE(pump_until(
        [&] { return app->audio_status_var.get() == "Audio → " + TAP + " (waiting for PGM)"; }, 20000));

    auto* combo = test::find<QComboBox>(app->root, "mic_combo");
    auto* apply = test::find<QPushButton>(app->root, "mic_apply");
    auto* refresh = test::find<QPushButton>(app->root, "mic_refresh");
    ASSERT_TRUE(combo && apply && refresh);
    EXPECT_EQ(combo->count(), static_cast<int>(entries.size()));

    // The operator picks the decoy from the list and applies it.
    combo->setCurrentIndex(combo->findText(QString::fromStdString(decoy)));
    EXPECT_EQ(app->mic_device_var.get(), decoy);
    const VirtualMicPlayer* before = app->vmic();
    QTest::mouseClick(apply, Qt::LeftButton);
    ASSERT_NE(app->vmic(), before);
    EXPECT_EQ(app->vmic()->device_label, std::optional<std::string>(decoy));
    ASSERT_TRUE(pump_until(
        [&] {
            return app->audio_status_var.get() ==
                   "Audio → " + std::string(SoundTap::DECOY_DEVICE) + " (waiting for PGM)";
        },
        20000))
        << app->audio_status_var.get();

    // Refresh keeps a text that is still listed...
    const int shown = listings;
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return listings > shown; }, 20000));
    EXPECT_EQ(app->audio.mic_devices.get(), entries);
    EXPECT_EQ(app->mic_device_var.get(), decoy);
    // ...and puts a gone one back to the automatic choice, without touching the player.
    combo->setCurrentText(QStringLiteral("99: gone device"));
    EXPECT_EQ(app->mic_device_var.get(), "99: gone device");
    const VirtualMicPlayer* playing = app->vmic();
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return app->mic_device_var.get() == "Auto (virtual cable)"; }, 20000));
    EXPECT_EQ(combo->currentText(), QStringLiteral("Auto (virtual cable)"));
    EXPECT_EQ(app->vmic(), playing);
    EXPECT_TRUE(app->vmic()->running());
}

}  // namespace
}  // namespace qv
