// The build of the window's content: top bar, PROGRAM and SOURCES panels
// and the sidebar. Built once at start-up; later changes only touch texts,
// images and values of these widgets.
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "companion/CompanionApp.h"
#include "companion/MainWindow.h"
#include "companion/Palette.h"
#include "companion/PreviewImage.h"
#include "companion/Widgets.h"
#include "softcam_feeder/SoftcamConstants.h"

namespace qv {

namespace {

QFrame* panel_frame(const char* bg, int radius, QWidget* parent = nullptr) {
    auto* f = new QFrame(parent);
    f->setObjectName(QStringLiteral("panel"));
    f->setStyleSheet(QStringLiteral("QFrame#panel { background: %1; border-radius: %2px; }").arg(bg).arg(radius));
    return f;
}

QWidget* transparent_row(QWidget* parent = nullptr);

// A rounded panel laid out top to bottom, with a header line whose margins
// are given; returns the panel's layout and the header's.
std::pair<QVBoxLayout*, QHBoxLayout*> panel_with_header(QFrame* panel, int below_header) {
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* header = transparent_row();
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(12, 10, 12, below_header);
    h->setSpacing(0);
    v->addWidget(header);
    return {v, h};
}

QWidget* transparent_row(QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setAttribute(Qt::WA_TranslucentBackground);
    w->setStyleSheet(QStringLiteral("background: transparent;"));
    return w;
}

// A vertically scrolling area with a transparent background.
QScrollArea* scroll_area(QWidget* content) {
    auto* s = new QScrollArea;
    s->setFrameShape(QFrame::NoFrame);
    s->setWidgetResizable(true);
    s->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    s->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"
                                    "QScrollBar:vertical { background: transparent; width: 8px; }"
                                    "QScrollBar::handle:vertical { background: %1; border-radius: 4px;"
                                    " min-height: 24px; }"
                                    "QScrollBar::add-line, QScrollBar::sub-line { height: 0px; }")
                         .arg(BORDER));
    s->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    s->setWidget(content);
    return s;
}

// Adds a row to the sidebar with the given space above and below; a row
// that "spans" fills the width, otherwise it keeps its own width at left.
void add_row(QVBoxLayout* v, QWidget* w, int above, int below, bool spans = true) {
    if (above) v->addSpacing(above);
    if (spans) {
        v->addWidget(w);
    } else {
        v->addWidget(w, 0, Qt::AlignLeft);
    }
    if (below) v->addSpacing(below);
}

// Fixed-size widgets side by side from the left, each with 6 px on its
// right, as the sidebar's button and field rows have them.
QWidget* left_row(std::initializer_list<QWidget*> widgets) {
    auto* row = transparent_row();
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    for (QWidget* w : widgets) {
        h->addWidget(w);
        h->addSpacing(6);
    }
    h->addStretch(1);
    return row;
}

QWidget* flow_row(const QStringList& labels, int w, int h, int font_px, int right_margin, int v_margin,
                  std::vector<QPushButton*>* out = nullptr) {
    auto* row = transparent_row();
    auto* flow = new FlowLayout(right_margin, 2 * v_margin, row);
    flow->setContentsMargins(0, v_margin, 0, v_margin);
    for (const auto& label : labels) {
        auto* b = secondary_button(label, w, h, theme_font(font_px));
        flow->addWidget(b);
        if (out) out->push_back(b);
    }
    return row;
}

}  // namespace

void CompanionApp::_build_ui() {
    auto* outer = new QVBoxLayout(root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // 1. Top bar.
    top_bar = new QFrame;
    top_bar->setObjectName(QStringLiteral("topbar"));
    top_bar->setStyleSheet(QStringLiteral("QFrame#topbar { background: %1; border-radius: 0px; }").arg(SURFACE));
    top_bar->setFixedHeight(64);
    auto* bar = new QHBoxLayout(top_bar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    bar->addSpacing(22);
    auto* brand = make_label(QStringLiteral("QUILLMARSH"), brand_font(22, true), TEXT);
    brand->setContentsMargins(0, 14, 0, 14);
    bar->addWidget(brand);
    bar->addSpacing(8);
    bar->addWidget(make_label(QStringLiteral("COMPANION"), brand_font(12), MUTED));
    bar->addSpacing(24 + 8);
    auto* badge = new QLabel;
    badge->setObjectName(QStringLiteral("pgm_badge"));
    badge->setFont(brand_font(13, true));
    badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 6px;"
                                        " padding: 6px 12px; }")
                             .arg(DANGER, BADGE_BG));
    bind_text(badge, pgm_var);
    bar->addWidget(badge, 0, Qt::AlignVCenter);
    bar->addSpacing(8);
    bar->addSpacing(20);
    auto* status = new StatusLabel;
    status->setObjectName(QStringLiteral("status_line"));
    status->setFont(brand_font(12));
    status->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(MUTED));
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bind_text(status, status_var);
    bar->addWidget(status, 1);
    bar->addSpacing(20);
    auto* hotkeys = secondary_button(QStringLiteral("Hotkeys"), 88, 32, theme_font(12));
    hotkeys->setObjectName(QStringLiteral("hotkeys_button"));
    bar->addWidget(hotkeys, 0, Qt::AlignVCenter);
    bar->addSpacing(8);
    outer->addWidget(top_bar);

    // 2. Body: spare width 3 : 1 between the left pane and the sidebar.
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("body"));
    body->setStyleSheet(QStringLiteral("QWidget#body { background: %1; }").arg(BG));
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(16, 12, 16, 12);
    grid->setSpacing(0);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 1);
    outer->addWidget(body, 1);

    // 3. Left pane: PROGRAM above SOURCES, spare height 3 : 2.
    left_pane = transparent_row();
    left_pane->setObjectName(QStringLiteral("left_pane"));
    auto* left = new QGridLayout(left_pane);
    left->setContentsMargins(0, 0, 12, 0);
    left->setHorizontalSpacing(0);
    left->setVerticalSpacing(10);
    left->setColumnStretch(0, 1);
    left->setRowStretch(0, 3);
    left->setRowStretch(1, 2);
    grid->addWidget(left_pane, 0, 0);

    // 4. Sidebar container: its requested width is its own, never its content's.
    sidebar_container = new FixedWidthFrame(280);
    sidebar_container->setObjectName(QStringLiteral("panel"));
    sidebar_container->setStyleSheet(
        QStringLiteral("QFrame#panel { background: %1; border-radius: 12px; }").arg(SURFACE));
    grid->addWidget(sidebar_container, 0, 1);

    // 5. PROGRAM panel.
    program_panel = panel_frame(SURFACE, 12);
    auto [pv, phl] = panel_with_header(program_panel, 4);
    phl->addWidget(make_label(QStringLiteral("PROGRAM"), brand_font(12, true), MUTED));
    phl->addStretch(1);
    phl->addWidget(make_label(QStringLiteral("  Double-click a source below to take"), theme_font(11), MUTED));
    phl->addSpacing(8);
    phl->addWidget(
        make_label(QStringLiteral("→ ") + QString::fromUtf8(DEVICE_NAME), brand_font(12), ACCENT));
    auto* host_wrap = transparent_row();
    auto* hw = new QVBoxLayout(host_wrap);
    hw->setContentsMargins(12, 0, 12, 12);
    pgm_canvas_host = new CenteringHost;
    pgm_canvas_host->setObjectName(QStringLiteral("pgm_host"));
    pgm_canvas_host->setStyleSheet(
        QStringLiteral("QFrame#pgm_host { background: %1; border-radius: 6px; }").arg(PGM_HOST_BG));
    pgm_canvas_host->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    hw->addWidget(pgm_canvas_host);
    pv->addWidget(host_wrap, 1);
    pgm_label = new QLabel;
    pgm_label->setObjectName(QStringLiteral("pgm_label"));
    pgm_label->setStyleSheet(QStringLiteral("background: transparent;"));
    pgm_label->setFixedSize(_pgm_size.first, _pgm_size.second);
    _show_pgm_placeholder(NO_PROGRAM_TITLE);
    pgm_canvas_host->set_child(pgm_label);
    left->addWidget(program_panel, 0, 0);

    // 6. SOURCES panel.
    sources_panel = panel_frame(SURFACE, 12);
    auto [sv, shl] = panel_with_header(sources_panel, 6);
    shl->addWidget(make_label(QStringLiteral("SOURCES"), brand_font(12, true), MUTED));
    shl->addSpacing(12);
    shl->addWidget(make_label(QStringLiteral("Double-click → Program · Right-click → Disconnect"), theme_font(11),
                              MUTED));
    shl->addSpacing(12);
    shl->addStretch(1);
    auto* connect_all = secondary_button(QStringLiteral("Connect all"), 90, 28, theme_font(12));
    connect_all->setObjectName(QStringLiteral("connect_all"));
    shl->addWidget(connect_all);
    shl->addSpacing(6);
    auto* scan = accent_button(QStringLiteral("Scan LAN"), 90, 28, theme_font(12, true));
    scan->setObjectName(QStringLiteral("scan_lan"));
    shl->addWidget(scan);
    auto* tiles_wrap = transparent_row();
    auto* tw = new QVBoxLayout(tiles_wrap);
    tw->setContentsMargins(8, 0, 8, 10);
    tiles_grid = new QWidget;
    tiles_grid->setObjectName(QStringLiteral("tiles_grid"));
    auto* tg = new QGridLayout(tiles_grid);
    tg->setContentsMargins(0, 0, 0, 0);
    tg->setSpacing(0);
    tg->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    tiles_host = scroll_area(tiles_grid);
    tiles_host->setObjectName(QStringLiteral("tiles_host"));
    tw->addWidget(tiles_host);
    sv->addWidget(tiles_wrap, 1);
    left->addWidget(sources_panel, 1, 0);

    // 7.-8.
    _tile_columns = 3;
    _build_sidebar(sidebar_container);
}

void CompanionApp::_build_sidebar(QWidget* parent) {
    auto* container = new QVBoxLayout(parent);
    container->setContentsMargins(14, 14, 14, 14);
    sidebar_content = new QWidget;
    sidebar_content->setObjectName(QStringLiteral("sidebar_content"));
    auto* v = new QVBoxLayout(sidebar_content);
    v->setContentsMargins(0, 0, 8, 0);
    v->setSpacing(0);
    container->addWidget(scroll_area(sidebar_content));

    _build_camera_rows(v);
    _build_studio_rows(v);
    _build_audio_rows(v);
    _build_manual_rows(v);
    v->addStretch(1);
}

void CompanionApp::_slider(QVBoxLayout* v, const QString& label, Observable<double>& var, double lo, double hi,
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
    bind_slider(s, var, std::move(handler));
    h->addWidget(s, 1);
    add_row(v, row, 4, 4);
}

namespace {

// The start of a camera row: the name, then its "Auto" box. Returns the
// row's layout for the rest.
QHBoxLayout* name_and_auto(QWidget* row, const QString& label, Observable<bool>& auto_var,
                           std::function<void()> auto_handler) {
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    auto* name = make_label(label, theme_font(12), MUTED);
    name->setFixedWidth(56);
    h->addWidget(name);
    h->addSpacing(4);
    auto* box = make_check(QStringLiteral("Auto"), theme_font(11), 58);
    box->setObjectName(label + QStringLiteral(" Auto"));
    bind_check(box, auto_var, std::move(auto_handler));
    h->addWidget(box);
    h->addSpacing(4 + 4);
    return h;
}

template <class T>
QWidget* slider_with_auto_row(const QString& label, Observable<T>& var, double lo, double hi,
                              std::function<void()> handler, Observable<bool>& auto_var,
                              std::function<void()> auto_handler) {
    auto* row = transparent_row();
    QHBoxLayout* h = name_and_auto(row, label, auto_var, std::move(auto_handler));
    auto* s = new ContinuousSlider(lo, hi);
    s->setObjectName(label);
    bind_slider(s, var, std::move(handler));
    h->addWidget(s, 1);
    return row;
}

}  // namespace

void CompanionApp::_slider_with_auto(QVBoxLayout* v, const QString& label, Observable<int>& var, double lo,
                                     double hi, std::function<void()> handler, Observable<bool>& auto_var,
                                     std::function<void()> auto_handler) {
    add_row(v, slider_with_auto_row(label, var, lo, hi, std::move(handler), auto_var, std::move(auto_handler)), 4,
            4);
}

void CompanionApp::_slider_with_auto(QVBoxLayout* v, const QString& label, Observable<double>& var, double lo,
                                     double hi, std::function<void()> handler, Observable<bool>& auto_var,
                                     std::function<void()> auto_handler) {
    add_row(v, slider_with_auto_row(label, var, lo, hi, std::move(handler), auto_var, std::move(auto_handler)), 4,
            4);
}

void CompanionApp::_shutter_row(QVBoxLayout* v) {
    auto* row = transparent_row();
    QHBoxLayout* h = name_and_auto(row, QStringLiteral("Shutter"), ae, {});
    auto* readout = make_label({}, theme_font(12, true), TEXT);
    readout->setObjectName(QStringLiteral("shutter_readout"));
    readout->setFixedWidth(64);
    bind_text(readout, shutter_label);
    h->addWidget(readout);
    h->addSpacing(4 + 2);
    h->addWidget(secondary_button(QStringLiteral("−"), 28, 26, theme_font(12)));
    h->addSpacing(2);
    h->addWidget(secondary_button(QStringLiteral("+"), 28, 26, theme_font(12)));
    h->addStretch(1);
    add_row(v, row, 4, 4);
}

void CompanionApp::_build_camera_rows(QVBoxLayout* v) {
    auto* title = make_label(QStringLiteral("CAMERA CONTROL"), brand_font(12, true), MUTED);
    add_row(v, title, 0, 8);
    add_row(v, make_label(QStringLiteral("Applies to ON AIR source only"), theme_font(11), MUTED), 0, 12);

    _slider(v, QStringLiteral("Zoom"), zoom, 1.0, 10.0, {});
    _slider_with_auto(v, QStringLiteral("ISO"), iso, 50, 3200, {}, ae, {});
    _shutter_row(v);
    _slider_with_auto(v, QStringLiteral("WB °K"), wb, 2000, 10000, {}, awb, {});
    _slider_with_auto(v, QStringLiteral("Focus"), focus, 0.0, 1.0, {}, af, {});

    auto* toggles = transparent_row();
    auto* th = new QHBoxLayout(toggles);
    th->setContentsMargins(0, 0, 0, 0);
    auto* torch_box = make_check(QStringLiteral("Torch"), theme_font(12));
    torch_box->setObjectName(QStringLiteral("Torch"));
    bind_check(torch_box, torch);
    th->addWidget(torch_box);
    th->addSpacing(12);
    th->addStretch(1);
    add_row(v, toggles, 8, 8);

    add_row(v, section_heading(QStringLiteral("LENS")), 12, 6);
    add_row(v, flow_row({QStringLiteral("UW"), QStringLiteral("1×"), QStringLiteral("Tele"), QStringLiteral("Front")},
                        64, 32, 12, 6, 0),
            0, 0);
    add_row(v, section_heading(QStringLiteral("NUDGE")), 14, 6);
    add_row(v,
            flow_row({QStringLiteral("Z−"), QStringLiteral("Z+"), QStringLiteral("ISO−"), QStringLiteral("ISO+"),
                      QStringLiteral("Sh−"), QStringLiteral("Sh+"), QStringLiteral("F−"), QStringLiteral("F+")},
                     48, 28, 11, 4, 2),
            0, 0);
    add_row(v, section_heading(QStringLiteral("ACTIONS")), 14, 6);
    add_row(v,
            flow_row({QStringLiteral("Record"), QStringLiteral("RTMP"), QStringLiteral("Keyframe"),
                      QStringLiteral("Mute"), QStringLiteral("LUT")},
                     72, 30, 11, 4, 2),
            0, 0);
    add_row(v, section_heading(QStringLiteral("HUD")), 14, 6);
    add_row(v,
            flow_row({QStringLiteral("Zebra"), QStringLiteral("Peak"), QStringLiteral("False"),
                      QStringLiteral("Hist"), QStringLiteral("Grid"), QStringLiteral("Meter")},
                     58, 28, 11, 4, 2),
            0, 0);
}

void CompanionApp::_build_studio_rows(QVBoxLayout* v) {
    add_row(v, section_heading(QStringLiteral("STUDIO / OVERLAYS")), 14, 6);
    add_row(v,
            left_row({secondary_button(QStringLiteral("Clear"), 64, 30, theme_font(12)),
                      secondary_button(QStringLiteral("Refresh"), 72, 30, theme_font(12)),
                      accent_button(QStringLiteral("+ Text bank"), 96, 30, theme_font(12))}),
            0, 0);

    bank_combo = make_list_box(260, SURFACE_2);
    bank_combo->setObjectName(QStringLiteral("bank_combo"));
    bank_combo->addItem(QString());
    bind_combo_text(bank_combo, bank_var);
    add_row(v, bank_combo, 8, 0, false);

    add_row(v, left_row({accent_button(QStringLiteral("Apply bank"), 110, 30, theme_font(12))}), 8, 0);

    auto* note = make_label(
        QStringLiteral("Text banks can be added here. Image / video / music banks are created on the phone."),
        theme_font(10), MUTED);
    note->setWordWrap(true);
    note->setMaximumWidth(260);
    add_row(v, note, 6, 0);
}

void CompanionApp::_build_audio_rows(QVBoxLayout* v) {
    add_row(v, section_heading(QStringLiteral("AUDIO")), 20, 6);
    auto* audio_status = make_label({}, theme_font(11), MUTED);
    audio_status->setObjectName(QStringLiteral("audio_status"));
    audio_status->setWordWrap(true);
    audio_status->setMaximumWidth(260);
    bind_text(audio_status, audio_status_var);
    add_row(v, audio_status, 0, 0);

    mic_combo = make_list_box(260);
    mic_combo->setObjectName(QStringLiteral("mic_combo"));
    mic_combo->addItem(QStringLiteral("Auto (virtual cable)"));
    bind_combo_text(mic_combo, mic_device_var);
    add_row(v, mic_combo, 8, 0, false);

    add_row(v,
            left_row({secondary_button(QStringLiteral("Refresh"), 80, 30, theme_font(12)),
                      secondary_button(QStringLiteral("Apply mic"), 90, 30, theme_font(12))}),
            8, 8);
}

void CompanionApp::_build_manual_rows(QVBoxLayout* v) {
    add_row(v, section_heading(QStringLiteral("MANUAL / USB")), 20, 6);
    auto* host = make_field(140, 32, QStringLiteral("Phone IP"));
    host->setObjectName(QStringLiteral("host_field"));
    bind_field(host, host_var);
    auto* port = make_field(64, 32);
    port->setObjectName(QStringLiteral("port_field"));
    bind_field(port, port_var);
    add_row(v, left_row({host, port, secondary_button(QStringLiteral("USB"), 48, 32, theme_font(12))}), 0, 0);

    auto* go = danger_button(QStringLiteral("Add && go on-air"), 160, 34, theme_font(12, true));
    go->setObjectName(QStringLiteral("add_go"));
    add_row(v, go, 10, 0, false);

    auto* help = make_label(QStringLiteral("Wi‑Fi: same network · USB: Debugging OR USB tethering, tap USB\n"
                                           "Phone: Experimental → Serve to Vorodivor (keep app open)\n"
                                           "Apps: ") +
                                QString::fromUtf8(DEVICE_NAME) +
                                QStringLiteral(" · CABLE Output\n"
                                               "Double-click source → Program · Right-click → Disconnect"),
                            theme_font(11), MUTED);
    help->setObjectName(QStringLiteral("help_text"));
    help->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    help->setWordWrap(true);
    add_row(v, help, 18, 0);
}

}  // namespace qv
