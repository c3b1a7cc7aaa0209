/*
 * Builds the whole section once, in the constructor. Typed text reaches the model through the
 * field bindings, while a click only calls its handler with no arguments, so a handler that needs
 * the host or port has to get them elsewhere, such as from the model.
 */
#include "companion/sidebar/ManualPanel.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "companion/Widgets.h"
#include "companion/sidebar/SidebarRows.h"

namespace qv {

ManualPanel::ManualPanel(ManualModel& model, ManualActions actions, QWidget* parent)
    : QWidget(parent), _actions(std::move(actions)) {
    QVBoxLayout* v = section_layout(this, "manual_panel");

    add_row(v, section_heading(QStringLiteral("MANUAL / USB")), 20, 6);
    auto* host = make_field(140, 32, QStringLiteral("Phone IP"));
    host->setObjectName(QStringLiteral("host_field"));
    // The host field gives way first where the sidebar is narrow, so the
    // port and "USB" stay whole.
    host->setMinimumWidth(90);
    // With a width of 90 to 140 px here, 64 for the port, 48 for "USB" and two gaps of 6, the row
    // fits in 214 to 264 px.
    host->setMaximumWidth(140);
    // A Fixed width policy would hold the field at its size hint; Expanding lets the layout choose
    // a width within the limits above.
    host->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bind_field(host, model.host_var);
    auto* port = make_field(64, 32);
    port->setObjectName(QStringLiteral("port_field"));
    bind_field(port, model.port_var);
    auto* usb = secondary_button(QStringLiteral("USB"), 48, 32, theme_font(12));
    usb->setObjectName(QStringLiteral("usb"));
    QObject::connect(usb, &QPushButton::clicked, this, [this] {
        // An unset handler makes the click do nothing; calling an empty std::function would throw.
        if (_actions.on_usb) _actions.on_usb();
    });
    add_row(v, left_row({host, port, usb}), 0, 0);

    auto* go = danger_button(QStringLiteral("Add && go on-air"), 160, 34, theme_font(12, true));
    go->setObjectName(QStringLiteral("add_go"));
    QObject::connect(go, &QPushButton::clicked, this, [this] {
        if (_actions.on_add) _actions.on_add();
    });
    add_row(v, go, 10, 0, false);
}

}  // namespace qv
