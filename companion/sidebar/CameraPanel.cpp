/*
 * Builds the camera section from a few row builders and ties each widget to the model, to a
 * handler, or to both. Sliders and check boxes are bound to an observable together with a handler,
 * the shutter readout only follows its observable, and the plain buttons only call out. Lens and
 * command buttons are paired with the strings they send by position in two parallel lists. The
 * handlers live in the panel's own copy of the actions, which the button callbacks read at the
 * moment of a click.
 */
#include "companion/sidebar/CameraPanel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "companion/Palette.h"
#include "companion/Widgets.h"
#include "companion/sidebar/SidebarRows.h"

namespace qv {

namespace {

// Runs `fn` when it is set: a widget whose handler has not been given
// still moves, it just sends nothing.
std::function<void()> maybe(std::function<void()> fn) {
    // Wrapping gives the bind helpers a function that can be called in every case; calling an
    // empty std::function directly would throw std::bad_function_call.
    return [fn = std::move(fn)] {
        if (fn) fn();
    };
}

// The start of a camera row: the name, then its "Auto" box. Returns the
// row's layout for the rest.
QHBoxLayout* name_and_auto(QWidget* row, const QString& label, Observable<bool>& auto_var,
                           std::function<void()> auto_handler) {
    // Giving the row to the layout's constructor installs the layout on it, so the row owns it and
    // the caller only adds the remaining widgets.
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    auto* name = make_label(label, theme_font(12), MUTED);
    // The fixed widths line the rows up: 56 for the name, 4, 58 for the box and 8 more put what
    // follows at pixel 126 in each row that starts here.
    name->setFixedWidth(56);
    h->addWidget(name);
    h->addSpacing(4);
    auto* box = make_check(QStringLiteral("Auto"), theme_font(11), 58);
    // The object name comes from the row's label, for example "ISO Auto", which keeps it apart
    // from the slider named "ISO".
    box->setObjectName(label + QStringLiteral(" Auto"));
    bind_check(box, auto_var, maybe(std::move(auto_handler)));
    h->addWidget(box);
    h->addSpacing(4 + 4);
    return h;
}

}  // namespace

CameraPanel::CameraPanel(CameraModel& model, CameraActions actions, QWidget* parent)
    : QWidget(parent), _model(model), _actions(std::move(actions)) {
    QVBoxLayout* v = section_layout(this, "camera_panel");

    add_row(v, make_label(QStringLiteral("CAMERA CONTROL"), brand_font(12, true), MUTED), 0, 8);
    add_row(v, make_label(QStringLiteral("Applies to ON AIR source only"), theme_font(11), MUTED), 0, 12);

    _slider(v, QStringLiteral("Zoom"), _model.zoom, 1.0, 10.0, _actions.on_zoom);
    // This row and the Shutter row share the ae value and the on_ae handler, so exposure has one
    // Auto setting shown in two boxes.
    _slider_with_auto(v, QStringLiteral("ISO"), _model.iso, 50, 3200, _actions.on_iso, _model.ae,
                      _actions.on_ae);
    _shutter_row(v);
    _slider_with_auto(v, QStringLiteral("WB °K"), _model.wb, 2000, 10000, _actions.on_wb, _model.awb,
                      _actions.on_awb);
    _slider_with_auto(v, QStringLiteral("Focus"), _model.focus, 0.0, 1.0, _actions.on_focus, _model.af,
                      _actions.on_af);

    auto* toggles = transparent_row();
    auto* th = new QHBoxLayout(toggles);
    th->setContentsMargins(0, 0, 0, 0);
    auto* torch_box = make_check(QStringLiteral("Torch"), theme_font(12));
    torch_box->setObjectName(QStringLiteral("Torch"));
    bind_check(torch_box, _model.torch, maybe(_actions.on_torch));
    th->addWidget(torch_box);
    th->addSpacing(12);
    th->addStretch(1);
    add_row(v, toggles, 8, 8);

    add_row(v, section_heading(QStringLiteral("LENS")), 12, 6);
    std::vector<QPushButton*> lens;
    add_row(v,
            flow_row(
                {QStringLiteral("UW"), QStringLiteral("1×"), QStringLiteral("Tele"), QStringLiteral("Front")},
                64, 32, 12, 6, 0, &lens),
            0, 0);
    // In the order of the labels above: the button marked "1×" sends "MAIN". A lens added to one
    // list needs its partner at the same place in the other.
    const char* lens_values[] = {"UW", "MAIN", "TELE", "FRONT"};
    for (std::size_t i = 0; i < lens.size(); ++i) {
        // Each callback keeps its own string, as the array is gone once the constructor returns.
        QObject::connect(lens[i], &QPushButton::clicked, this, [this, value = std::string(lens_values[i])] {
            if (_actions.camera) _actions.camera(value);
        });
    }

    add_row(v, section_heading(QStringLiteral("NUDGE")), 14, 6);
    // Label and command match by position, so "Sh−", the fifth of each list, sends "shutter_down".
    // It goes through the general cmd handler, unlike the Shutter row's own step buttons, which
    // call on_shutter_down and on_shutter_up.
    _command_buttons(
        v,
        {QStringLiteral("Z−"), QStringLiteral("Z+"), QStringLiteral("ISO−"), QStringLiteral("ISO+"),
         QStringLiteral("Sh−"), QStringLiteral("Sh+"), QStringLiteral("F−"), QStringLiteral("F+")},
        {"zoom_out", "zoom_in", "iso_down", "iso_up", "shutter_down", "shutter_up", "focus_down", "focus_up"},
        48, 28, 11, 4, 2);
    add_row(v, section_heading(QStringLiteral("ACTIONS")), 14, 6);
    _command_buttons(v,
                     {QStringLiteral("Record"), QStringLiteral("RTMP"), QStringLiteral("Keyframe"),
                      QStringLiteral("Mute"), QStringLiteral("LUT")},
                     {"record_toggle", "stream_toggle", "request_keyframe", "mute_toggle", "lut_cycle"}, 72,
                     30, 11, 4, 2);
    add_row(v, section_heading(QStringLiteral("HUD")), 14, 6);
    _command_buttons(
        v,
        {QStringLiteral("Zebra"), QStringLiteral("Peak"), QStringLiteral("False"), QStringLiteral("Hist"),
         QStringLiteral("Grid"), QStringLiteral("Meter")},
        {"zebra_toggle", "peak_toggle", "false_toggle", "hist_toggle", "grid_toggle", "ameter_toggle"}, 58,
        28, 11, 4, 2);
}

// Lays out one group of buttons and connects button i to command i. The loop stops at the shorter
// list, so a label without a command still gives a button, but one that sends nothing.
void CameraPanel::_command_buttons(QVBoxLayout* v, const QStringList& labels,
                                   const std::vector<std::string>& commands, int w, int h, int font_px,
                                   int gap, int v_margin) {
    std::vector<QPushButton*> buttons;
    add_row(v, flow_row(labels, w, h, font_px, gap, v_margin, &buttons), 0, 0);
    for (std::size_t i = 0; i < buttons.size() && i < commands.size(); ++i) {
        // The command name is captured by value because the vector it comes from is a temporary of
        // the caller.
        QObject::connect(buttons[i], &QPushButton::clicked, this, [this, name = commands[i]] {
            if (_actions.cmd) _actions.cmd(name);
        });
    }
}

// The row for a setting without Auto. Its slider starts at pixel 64, after 56 for the name and a
// gap of 8, and takes all the remaining width through its stretch of 1.
void CameraPanel::_slider(QVBoxLayout* v, const QString& label, Observable<double>& var, double lo, double hi,
                          std::function<void()> handler) {
    auto* row = transparent_row();
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    auto* name = make_label(label, theme_font(12), MUTED);
    name->setFixedWidth(56);
    h->addWidget(name);
    h->addSpacing(8);
    auto* s = new ContinuousSlider(lo, hi);
    s->setObjectName(label);
    bind_slider(s, var, maybe(std::move(handler)));
    h->addWidget(s, 1);
    add_row(v, row, 4, 4);
}

// T is int for ISO and white balance and double for Focus, while the slider's limits are doubles
// in either case. The definition can stay in this file because the private template is called only
// from here.
template <class T>
void CameraPanel::_slider_with_auto(QVBoxLayout* v, const QString& label, Observable<T>& var, double lo,
                                    double hi, std::function<void()> handler, Observable<bool>& auto_var,
                                    std::function<void()> auto_handler) {
    auto* row = transparent_row();
    QHBoxLayout* h = name_and_auto(row, label, auto_var, std::move(auto_handler));
    auto* s = new ContinuousSlider(lo, hi);
    s->setObjectName(label);
    bind_slider(s, var, maybe(std::move(handler)));
    h->addWidget(s, 1);
    add_row(v, row, 4, 4);
}

// The shutter has no slider: its row shows the model's text and moves by steps, and the readout
// changes when shutter_label does, not by the click itself.
void CameraPanel::_shutter_row(QVBoxLayout* v) {
    auto* row = transparent_row();
    QHBoxLayout* h = name_and_auto(row, QStringLiteral("Shutter"), _model.ae, _actions.on_ae);
    auto* readout = make_label({}, theme_font(12, true), TEXT);
    readout->setObjectName(QStringLiteral("shutter_readout"));
    // Room for "1/8000" at the least; up to its full width where the
    // sidebar has it.
    readout->setMinimumWidth(46);
    readout->setMaximumWidth(64);
    readout->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bind_text(readout, _model.shutter_label);
    h->addWidget(readout, 1);
    h->addSpacing(4 + 2);
    // The callback holds a pointer to a handler, not a copy, and looks through it at each click.
    // It must therefore point into _actions, which lives as long as the panel; the address of a
    // local or a parameter would dangle after construction.
    auto step_button = [this](const QString& label, const char* name, const std::function<void()>* handler) {
        auto* b = secondary_button(label, 28, 26, theme_font(12));
        b->setObjectName(QString::fromUtf8(name));
        QObject::connect(b, &QPushButton::clicked, this, [handler] {
            if (*handler) (*handler)();
        });
        return b;
    };
    h->addWidget(step_button(QStringLiteral("−"), "shutter_down", &_actions.on_shutter_down));
    h->addSpacing(2);
    h->addWidget(step_button(QStringLiteral("+"), "shutter_up", &_actions.on_shutter_up));
    h->addStretch(0);
    add_row(v, row, 4, 4);
}

}  // namespace qv
