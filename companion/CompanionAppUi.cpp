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
#include "companion/OutputStateLabel.h"
#include "companion/Palette.h"
#include "companion/StatusHistoryPopup.h"
#include "companion/Widgets.h"
#include "companion/previews/PreviewPane.h"
#include "companion/sidebar/Sidebar.h"
#include "softcam_feeder/SoftcamConstants.h"
#include "softcam_feeder/SoftcamOutput.h"

namespace qv {

namespace {

// The selector names this one frame. A bare QFrame rule would also reach the frames and labels
// inside, since QLabel is a QFrame, and give each of them the background and rounded corners.
QFrame* panel_frame(const QString& name, const char* bg, int radius) {
    auto* f = new QFrame;
    f->setObjectName(name);
    f->setStyleSheet(
        QStringLiteral("QFrame#%1 { background: %2; border-radius: %3px; }").arg(name, bg).arg(radius));
    return f;
}

// A rounded panel laid out top to bottom, with a header line whose margins
// are given; returns the panel's layout and the header's.
std::pair<QVBoxLayout*, QHBoxLayout*> panel_with_header(QFrame* panel, int below_header) {
    // Margins and spacing are zero so that the header and the content wrappers set their own
    // distances. The header is added without stretch; content added later with stretch 1 takes the
    // remaining height.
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

}  // namespace

// Each container goes into the window before it is filled: a widget put
// under a parent with a style sheet has its whole subtree styled again, so
// a panel filled first and added after costs its styling twice or more.
void CompanionApp::_build_ui() {
    // The objects behind the window must exist before this runs: switcher is dereferenced below,
    // and the sidebar's actions keep plain pointers to camera_control and studio_banks. The layout
    // goes straight onto root, which can hold only one.
    auto* outer = new QVBoxLayout(root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // 1. Top bar.
    auto* top_bar = new QFrame;
    top_bar->setObjectName(QStringLiteral("topbar"));
    top_bar->setStyleSheet(
        QStringLiteral("QFrame#topbar { background: %1; border-radius: 0px; }").arg(SURFACE));
    top_bar->setFixedHeight(64);
    outer->addWidget(top_bar);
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
    // From here on the badge follows pgm_var, so _set_pgm changes it by setting that value and
    // never touches the widget.
    bind_text(badge, pgm_var);
    bar->addWidget(badge, 0, Qt::AlignVCenter);
    bar->addSpacing(8);
    bar->addSpacing(20);
    auto* status = new StatusLabel;
    status->setObjectName(QStringLiteral("status_line"));
    status->setFont(brand_font(12));
    status->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(MUTED));
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // With an Ignored width the length of the text does not count in the layout, so a long message
    // cannot force the window wider. The stretch of 1 given when the label is added lets it fill
    // what the bar has left.
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bind_text(status, status_var);
    // A click on the status line opens its history.
    history_popup = new StatusHistoryPopup(status_history, root);
    status->setCursor(Qt::PointingHandCursor);
    status->setToolTip(QStringLiteral("Click for the status history"));
    // The pop-up is read through the member at the time of the click, and a click without one does
    // nothing.
    status->on_click = [this, status] {
        if (history_popup) history_popup->open_under(status);
    };
    // Texts said during shutdown, after the window and its pop-up are gone,
    // go to the history only.
    status_var.subscribe([this](const std::string&) {
        if (history_popup) history_popup->added();
    });
    bar->addWidget(status, 1);
    bar->addSpacing(20);
    auto* hotkeys = secondary_button(QStringLiteral("Hotkeys"), 88, 32, theme_font(12));
    hotkeys->setObjectName(QStringLiteral("hotkeys_button"));
    // Passing this as the context object ties the connection to the app as well as to the button:
    // once either is destroyed, the lambda is not called any more.
    QObject::connect(hotkeys, &QPushButton::clicked, this, [this] { _open_hotkeys(); });
    bar->addWidget(hotkeys, 0, Qt::AlignVCenter);
    bar->addSpacing(8);

    // 2. Body: spare width 3 : 1 between the left pane and the sidebar.
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("body"));
    body->setStyleSheet(QStringLiteral("QWidget#body { background: %1; }").arg(BG));
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(16, 12, 16, 12);
    grid->setSpacing(0);
    // The one row takes the full height, so the left pane and the sidebar both reach down to the
    // bottom margin.
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 1);
    // The top bar has a fixed height, so all further height of the window goes to the body.
    outer->addWidget(body, 1);

    // 3. Left pane: PROGRAM above SOURCES, spare height 3 : 2.
    auto* left_pane = transparent_row();
    left_pane->setObjectName(QStringLiteral("left_pane"));
    auto* left = new QGridLayout(left_pane);
    // The right margin of 12 is the gap between the left pane and the sidebar, as the body grid
    // itself has no spacing.
    left->setContentsMargins(0, 0, 12, 0);
    left->setHorizontalSpacing(0);
    left->setVerticalSpacing(10);
    left->setColumnStretch(0, 1);
    left->setRowStretch(0, 3);
    left->setRowStretch(1, 2);
    grid->addWidget(left_pane, 0, 0);

    // 4. Sidebar container: its requested width is its own, never its content's.
    auto* sidebar_container = new FixedWidthFrame(280);
    sidebar_container->setObjectName(QStringLiteral("sidebar"));
    sidebar_container->setStyleSheet(
        QStringLiteral("QFrame#sidebar { background: %1; border-radius: 12px; }").arg(SURFACE));
    grid->addWidget(sidebar_container, 0, 1);

    // 5. PROGRAM panel.
    QFrame* program_panel = panel_frame(QStringLiteral("program_panel"), SURFACE, 12);
    left->addWidget(program_panel, 0, 0);
    auto [pv, phl] = panel_with_header(program_panel, 4);
    phl->addWidget(make_label(QStringLiteral("PROGRAM"), brand_font(12, true), MUTED));
    phl->addSpacing(12);
    // The figures give way (cut short) to the header's fixed texts.
    auto* pgm_figures = new StatusLabel;
    pgm_figures->setObjectName(QStringLiteral("pgm_figures"));
    pgm_figures->setFont(theme_font(10));
    pgm_figures->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(MUTED));
    pgm_figures->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    pgm_figures->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The only item in this header with a stretch: it takes the free width and so keeps the hint
    // and the camera state at the right edge.
    phl->addWidget(pgm_figures, 1);
    phl->addWidget(
        make_label(QStringLiteral("  Double-click a source below to take"), theme_font(11), MUTED));
    phl->addSpacing(8);
    // This label asks softcam for its status on a timer of its own, so nothing else has to update
    // it after this.
    auto* camera_state = new OutputStateLabel(DEVICE_NAME, softcam);
    camera_state->setObjectName(QStringLiteral("camera_state"));
    phl->addWidget(camera_state);
    auto* host_wrap = transparent_row();
    pv->addWidget(host_wrap, 1);
    auto* hw = new QVBoxLayout(host_wrap);
    // No top margin here, because the header's bottom margin of 4 already makes that gap; the
    // sides and the bottom get 12.
    hw->setContentsMargins(12, 0, 12, 12);
    auto* pgm_canvas_host = new CenteringHost;
    pgm_canvas_host->setObjectName(QStringLiteral("pgm_host"));
    pgm_canvas_host->setStyleSheet(
        QStringLiteral("QFrame#pgm_host { background: %1; border-radius: 6px; }").arg(PGM_HOST_BG));
    // The host takes whatever room the panel has. The layout pass works out the picture's size
    // from the host's, so the host must not take its size from the picture.
    pgm_canvas_host->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    hw->addWidget(pgm_canvas_host);
    auto* pgm_label = new QLabel;
    pgm_label->setObjectName(QStringLiteral("pgm_label"));
    pgm_label->setStyleSheet(QStringLiteral("background: transparent;"));
    pgm_canvas_host->set_child(pgm_label);

    // 6. SOURCES panel.
    QFrame* sources_panel = panel_frame(QStringLiteral("sources_panel"), SURFACE, 12);
    left->addWidget(sources_panel, 1, 0);
    auto [sv, shl] = panel_with_header(sources_panel, 6);
    shl->addWidget(make_label(QStringLiteral("SOURCES"), brand_font(12, true), MUTED));
    shl->addSpacing(12);
    shl->addWidget(make_label(QStringLiteral("Double-click → Program · Right-click → Disconnect"),
                              theme_font(11), MUTED));
    shl->addSpacing(12);
    // Pushes the two buttons after it to the right edge of the header.
    shl->addStretch(1);
    auto* connect_all = secondary_button(QStringLiteral("Connect all"), 90, 28, theme_font(12));
    connect_all->setObjectName(QStringLiteral("connect_all"));
    // Runs on the UI thread and works through the sources one by one, testing each port in turn
    // before the click is finished.
    QObject::connect(connect_all, &QPushButton::clicked, this, [this] { _connect_all(); });
    shl->addWidget(connect_all);
    shl->addSpacing(6);
    auto* scan = accent_button(QStringLiteral("Scan LAN"), 90, 28, theme_font(12, true));
    scan->setObjectName(QStringLiteral("scan_lan"));
    QObject::connect(scan, &QPushButton::clicked, this, [this] { _scan_lan(); });
    shl->addWidget(scan);
    auto* tiles_wrap = transparent_row();
    sv->addWidget(tiles_wrap, 1);
    auto* tw = new QVBoxLayout(tiles_wrap);
    tw->setContentsMargins(8, 0, 8, 10);
    auto* tiles_grid = new QWidget;
    tiles_grid->setObjectName(QStringLiteral("tiles_grid"));
    auto* tg = new QGridLayout(tiles_grid);
    tg->setContentsMargins(0, 0, 0, 0);
    tg->setSpacing(0);
    // Holds the grid in the top left corner. Without an alignment a few tiles would be spread over
    // the whole height of the area.
    tg->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // The grid sits inside a scroll area, so rows that do not fit are scrolled to and do not take
    // height away from the PROGRAM panel.
    QScrollArea* tiles_host = scroll_area(tiles_grid);
    tiles_host->setObjectName(QStringLiteral("tiles_host"));
    tw->addWidget(tiles_host);

    // 7. The Program view's first card and the tile grid, three columns
    // until the first layout pass.
    previews = std::make_unique<PreviewPane>(
        PreviewWidgets{root, pgm_canvas_host, pgm_label, tiles_host, tiles_grid, pgm_figures}, sources,
        pgm_key, *switcher, softcam, switcher->preview_sizes, &switcher->monitor);
    // 8.
    _build_sidebar(sidebar_container);
}

// Gives the sidebar a set of callbacks, so that it needs no knowledge of the app. Camera and bank
// actions go straight to their own objects, while dialogs, the manual add and the audio devices go
// through the app.
void CompanionApp::_build_sidebar(QWidget* parent) {
    SidebarActions actions;
    // The lambdas hold this plain pointer, not the owner. The object must therefore outlive the
    // sidebar's widgets and must not be replaced while they exist.
    CameraControl* c = camera_control.get();
    actions.camera.on_zoom = [c] { c->on_zoom(); };
    actions.camera.on_iso = [c] { c->on_iso(); };
    actions.camera.on_ae = [c] { c->on_ae(); };
    actions.camera.on_shutter_down = [c] { c->shutter_down(); };
    actions.camera.on_shutter_up = [c] { c->shutter_up(); };
    actions.camera.on_wb = [c] { c->on_wb(); };
    actions.camera.on_awb = [c] { c->on_awb(); };
    actions.camera.on_focus = [c] { c->on_focus(); };
    actions.camera.on_af = [c] { c->on_af(); };
    actions.camera.on_torch = [c] { c->on_torch(); };
    // Unlike the camera handlers above, this one and the next carry a value, the lens and the
    // command name, and pass it on unchanged.
    actions.camera.camera = [c](const std::string& lens) { c->camera(lens); };
    actions.camera.cmd = [c](const std::string& name) { c->cmd(name); };
    // The same rule of lifetime holds for this pointer as for the camera one.
    StudioBanks* b = studio_banks.get();
    actions.studio.on_clear = [b] { b->clear(); };
    actions.studio.on_refresh = [b] { b->refresh_banks(); };
    // The only studio action that goes to the app and not to the banks, because it opens a dialog.
    actions.studio.on_new_text_bank = [this] { _new_text_bank_dialog(); };
    actions.studio.on_apply_bank = [b] { b->apply_bank(); };
    // No address is passed: _add_manual reads host_var and port_var itself when it runs.
    actions.manual.on_add = [this] { _add_manual(); };
    actions.manual.on_usb = [this] { _usb_setup(); };
    actions.audio.on_refresh = [this] { _refresh_mic_devices(); };
    actions.audio.on_apply = [this] { _restart_vmic(); };
    // The level is fetched when the sidebar asks for it and is not pushed to it. The member is
    // read on each call, so switcher must still be there whenever the sidebar asks.
    actions.audio.program_level = [this] { return switcher->take_program_level(); };
    // The pointer is not kept, as the sidebar belongs to its parent and goes with it. The actions
    // are moved in, so the local set must not be used after this line.
    new Sidebar(parent, {camera, studio, audio, manual}, std::move(actions));
    // The same call as the refresh button makes, run once here so that the device list is filled
    // without a click.
    _refresh_mic_devices();
}

}  // namespace qv
