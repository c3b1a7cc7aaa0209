/*
 * Checks which camera outputs choose_camera_output tries and which text comes of it, without
 * opening a real camera. Each table row builds two counting fake openers, runs the chosen opener
 * once, and compares the resulting text and the calls made to each fake. The parsing of camera
 * kinds is checked at the end.
 */
#include <gtest/gtest.h>

#include "softcam_feeder/CameraChoice.h"

namespace qv {
namespace {

// A camera that only says which output it stands for.
class NamedSink : public CameraSink {
public:
    explicit NamedSink(std::string text) : _text(std::move(text)) {}
    SoftcamSendResult send_bgr(const BgrFramePtr&) override { return {true, {}}; }
    void close() override {}
    int width() const override { return 1280; }
    int height() const override { return 720; }
    std::string ready_text() const override { return _text; }

private:
    std::string _text;
};

// The counter is captured by reference and must outlive the returned opener; it goes up on failed
// attempts too.
CameraSinkOpener opener(bool works, const char* ready, const char* failure, const char* label, int& calls) {
    return [=, &calls](int, int, double) {
        ++calls;
        if (works) return CameraSinkOpenResult{std::make_shared<NamedSink>(ready), {}, label};
        return CameraSinkOpenResult{nullptr, failure, label};
    };
}

TEST(CameraChoice, WhichOutputAndWhichText) {
    const char* PW_READY = "Camera ready · Quillmarsh Camera (PipeWire)";
    const char* SC_READY = "Softcam ready · Quillmarsh Camera";
    // With Auto, softcam is called only if PipeWire is not built or has failed. A kind chosen by
    // name has no fallback: a failing PipeWire gives 1 and 0 calls although softcam would work,
    // and its message gains the prefix "PipeWire: ".
    const struct {
        CameraKind kind;
        // The row with built false and pipewire_works true expects 0 PipeWire calls, so an output
        // that is not built must not even be tried.
        bool built, pipewire_works, softcam_works;
        std::string text;  // ready text, or "{label} · {message}"
        int pipewire_calls, softcam_calls;
    } cases[] = {
        {CameraKind::Auto, true, true, true, PW_READY, 1, 0},
        {CameraKind::Auto, true, false, true, SC_READY, 1, 1},
        {CameraKind::Auto, true, false, false,
         "Camera error · " + no_camera_output_text("no PipeWire daemon answers", "softcam.dll not found"), 1,
         1},
        {CameraKind::Auto, false, true, true, SC_READY, 0, 1},
        {CameraKind::Auto, false, false, false, "Softcam error · softcam.dll not found", 0, 1},
        {CameraKind::PipeWire, true, true, true, PW_READY, 1, 0},
        {CameraKind::PipeWire, true, false, true, "Camera error · PipeWire: no PipeWire daemon answers", 1,
         0},
        {CameraKind::Softcam, true, true, true, SC_READY, 0, 1},
        {CameraKind::Softcam, true, true, false, "Softcam error · softcam.dll not found", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int pw_calls = 0, sc_calls = 0;
        CameraOpeners o{
            opener(c.pipewire_works, PW_READY, "no PipeWire daemon answers", "Camera error", pw_calls),
            opener(c.softcam_works, SC_READY, "softcam.dll not found", "Softcam error", sc_calls)};
        CameraSinkOpenResult r = choose_camera_output(c.kind, o, c.built)(1280, 720, 30);
        // A failed result holds no sink, so the ready text is read only when ok() is true.
        EXPECT_EQ(r.ok() ? r.sink->ready_text() : r.error_label + " · " + r.message, c.text);
        EXPECT_EQ(pw_calls, c.pipewire_calls);
        EXPECT_EQ(sc_calls, c.softcam_calls);
    }
    EXPECT_EQ(parse_camera_kind("pipewire"), CameraKind::PipeWire);
    EXPECT_EQ(parse_camera_kind("softcam"), CameraKind::Softcam);
    // Auto is a kind, yet its name is not parsed as one: the result is empty.
    EXPECT_EQ(parse_camera_kind("auto"), std::nullopt);
}

}  // namespace
}  // namespace qv
