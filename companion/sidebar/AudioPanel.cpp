/*
 * Builds the audio section once, in the constructor, and leaves it to run on bindings and
 * callbacks. The status text, the device list and the chosen device are tied to the AudioModel's
 * observables, while the level meter pulls its readings through the function it is handed. The two
 * buttons pass no data: a click just calls the matching stored handler.
 */
#include "companion/sidebar/AudioPanel.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "audio_out/VirtualMicPlayer.h"
#include "companion/Palette.h"
#include "companion/Widgets.h"
#include "companion/sidebar/LevelMeter.h"
#include "companion/sidebar/SidebarRows.h"

namespace qv {

AudioPanel::AudioPanel(AudioModel& model, AudioActions actions, QWidget* parent)
    : QWidget(parent), _actions(std::move(actions)) {
    QVBoxLayout* v = section_layout(this, "audio_panel");

    add_row(v, section_heading(QStringLiteral("AUDIO")), 20, 6);
    auto* audio_status = make_label({}, theme_font(11), MUTED);
    audio_status->setObjectName(QStringLiteral("audio_status"));
    audio_status->setWordWrap(true);
    audio_status->setMaximumWidth(260);
    bind_text(audio_status, model.audio_status_var);
    // The microphone's state in the colours of the camera's: the accent
    // while it plays into a device, the danger colour when it cannot, muted
    // before it starts; the whole text in the tooltip.
    auto colour_status = [audio_status](const std::string& text) {
        const OutputStatus s = mic_output_status(text);
        const char* colour = s.state == OutputStatus::State::running  ? ACCENT
                             : s.state == OutputStatus::State::failed ? DANGER
                                                                      : MUTED;
        audio_status->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
        audio_status->setToolTip(QString::fromStdString(text));
    };
    // Colours the text the model already holds, so the label has its colour and tooltip before the
    // first change; the subscription then covers later ones.
    colour_status(model.audio_status_var.get());
    model.audio_status_var.subscribe(colour_status);
    add_row(v, audio_status, 0, 0);
    // Takes the function from the member, since the constructor's own parameter was emptied by the
    // move into it.
    auto* meter = new LevelMeter(_actions.program_level);
    meter->setMaximumWidth(260);
    add_row(v, meter, 6, 0);

    QComboBox* mic_combo = make_list_box(260);
    mic_combo->setObjectName(QStringLiteral("mic_combo"));
    bind_combo_items(mic_combo, model.mic_devices);
    bind_combo_text(mic_combo, model.mic_device_var);
    add_row(v, mic_combo, 8, 0, false);

    auto* refresh = secondary_button(QStringLiteral("Refresh"), 80, 30, theme_font(12));
    refresh->setObjectName(QStringLiteral("mic_refresh"));
    // The handler is tested at the click, because calling an empty std::function throws; without
    // one the button does nothing.
    QObject::connect(refresh, &QPushButton::clicked, this, [this] {
        if (_actions.on_refresh) _actions.on_refresh();
    });
    auto* apply = secondary_button(QStringLiteral("Apply mic"), 90, 30, theme_font(12));
    apply->setObjectName(QStringLiteral("mic_apply"));
    QObject::connect(apply, &QPushButton::clicked, this, [this] {
        if (_actions.on_apply) _actions.on_apply();
    });
    add_row(v, left_row({refresh, apply}), 8, 8);
}

}  // namespace qv
