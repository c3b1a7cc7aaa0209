#include "companion/sidebar/Sidebar.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "companion/Palette.h"
#include "companion/Widgets.h"
#include "companion/sidebar/SidebarRows.h"
#include "softcam_feeder/SoftcamConstants.h"

namespace qv {

namespace {

// Room between the controls and the scroll bar, so the bar never sits on
// a control's edge.
constexpr int SCROLL_BAR_GAP = 4;

}  // namespace

QString sidebar_help_text() {
    return QStringLiteral(
               "Wi‑Fi: same network · USB: Debugging OR USB tethering, tap USB\n"
               "Phone: Experimental → Serve to Vorodivor (keep app open)\n"
               "Apps: ") +
           QString::fromUtf8(DEVICE_NAME) +
           QStringLiteral(
               " · CABLE Output\n"
               "Double-click source → Program · Right-click → Disconnect");
}

Sidebar::Sidebar(QWidget* container, SidebarModels models, SidebarActions actions) : QWidget(nullptr) {
    setObjectName(QStringLiteral("sidebar_content"));
    auto* outer = new QVBoxLayout(container);
    outer->setContentsMargins(14, 14, 14, 14);

    // The scroll area goes into the window while this content is still
    // empty, and each panel is made under it: every style sheet above a
    // control is then in place before the control comes in, so it is
    // styled once rather than again at every step up the tree.
    _scroller = scroll_area(this);
    _scroller->setObjectName(QStringLiteral("sidebar_scroll"));
    // Always there, so the column's width does not jump when the window
    // grows tall enough to show everything.
    _scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(_scroller);

    QVBoxLayout* v = section_layout(this);
    v->setContentsMargins(0, 0, SCROLL_BAR_GAP, 0);
    v->addWidget(new CameraPanel(models.camera, std::move(actions.camera), this));
    v->addWidget(new StudioPanel(models.studio, std::move(actions.studio), this));
    v->addWidget(new AudioPanel(models.audio, std::move(actions.audio), this));
    v->addWidget(new ManualPanel(models.manual, std::move(actions.manual), this));

    auto* help = make_label(sidebar_help_text(), theme_font(11), MUTED);
    help->setObjectName(QStringLiteral("help_text"));
    help->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    help->setWordWrap(true);
    add_row(v, help, 18, 0);
    v->addStretch(1);
}

}  // namespace qv
