/*
 * Lays out the studio section and connects it in its constructor; there is no other logic here.
 * The list and the chosen label are bound to the model, so a refresh or a save reaches the screen
 * through the model, without the panel being called.
 */
#include "companion/sidebar/StudioPanel.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "companion/Palette.h"
#include "companion/Widgets.h"
#include "companion/sidebar/SidebarRows.h"

namespace qv {

namespace {

// Names the button, connects it and returns it, so that a button can be made and wired inside the
// row's list. The handler is copied into the connection, so changing the panel's _actions later
// would not affect it. An empty handler makes the click do nothing, and the connection ends with
// `context`.
QPushButton* wired(QPushButton* b, const char* name, QObject* context, const std::function<void()>& fn) {
    b->setObjectName(QString::fromUtf8(name));
    QObject::connect(b, &QPushButton::clicked, context, [fn] {
        if (fn) fn();
    });
    return b;
}

}  // namespace

StudioPanel::StudioPanel(StudioModel& model, StudioActions actions, QWidget* parent)
    : QWidget(parent), _actions(std::move(actions)) {
    QVBoxLayout* v = section_layout(this, "studio_panel");

    add_row(v, section_heading(QStringLiteral("STUDIO / OVERLAYS")), 14, 6);
    // The row takes 240 px: 64, 72 and 96 for the buttons and two gaps of 4.
    add_row(v,
            left_row({wired(secondary_button(QStringLiteral("Clear"), 64, 30, theme_font(12)), "studio_clear",
                            this, _actions.on_clear),
                      wired(secondary_button(QStringLiteral("Refresh"), 72, 30, theme_font(12)),
                            "studio_refresh", this, _actions.on_refresh),
                      wired(accent_button(QStringLiteral("+ Text bank"), 96, 30, theme_font(12)),
                            "new_text_bank", this, _actions.on_new_text_bank)},
                     // The three keep their sizes on one line at the
                     // narrowest sidebar.
                     4),
            0, 0);

    QComboBox* bank_combo = make_list_box(260, SURFACE_2);
    bank_combo->setObjectName(QStringLiteral("bank_combo"));
    // Items come before the chosen text, because a combo box that is not editable can only show
    // text it has an item for.
    bind_combo_items(bank_combo, model.bank_labels);
    bind_combo_text(bank_combo, model.bank_var);
    add_row(v, bank_combo, 8, 0, false);

    add_row(v,
            left_row({wired(accent_button(QStringLiteral("Apply bank"), 110, 30, theme_font(12)),
                            "apply_bank", this, _actions.on_apply_bank)}),
            8, 0);

    auto* note = make_label(
        QStringLiteral("Text banks can be added here. Image / video / music banks are created on the phone."),
        theme_font(10), MUTED);
    note->setWordWrap(true);
    note->setMaximumWidth(260);
    add_row(v, note, 6, 0);
}

}  // namespace qv
