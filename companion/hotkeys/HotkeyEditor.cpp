/*
 * Shows the hotkey bindings as a list of rows and passes button clicks on to the controller,
 * keeping no copy of the bindings itself. The constructor builds the fixed parts and an empty
 * list; refresh must then run to fill it. Adding, clearing or deleting a binding goes to the
 * controller, which changes the store, saves and calls refresh here, so the rows are rebuilt from
 * the store. Starting a capture changes no binding, so the controller calls show_capture, which
 * puts a prompt in the existing row.
 */
#include "companion/hotkeys/HotkeyEditor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "companion/Palette.h"
#include "companion/Widgets.h"
#include "companion/hotkeys/HotkeyController.h"
#include "hotkeys/HotkeyAction.h"

namespace qv {

namespace {

// The button is made without a parent, so the caller must put it in a layout, which gives it an
// owner.
QPushButton* editor_button(const QString& text, int w, int h, const char* bg, const char* fg) {
    auto* b = new QPushButton(text);
    b->setFixedSize(w, h);
    b->setFont(theme_font(12));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px; }"
                       "QPushButton:hover { background: %3; }")
            .arg(bg, fg, BORDER));
    return b;
}

}  // namespace

// The window has no Qt parent: near serves just for placement and does not own it.
HotkeyEditor::HotkeyEditor(HotkeyController& controller, QWidget* near)
    : QWidget(nullptr, Qt::Window), _controller(controller) {
    setObjectName(QStringLiteral("hotkey_editor"));
    // Closing destroys the object, and the controller relies on the destroyed signal to drop a
    // pending capture.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Vorodivor Hotkeys"));
    resize(640, 520);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(BG));
    setPalette(p);
    // Half of 640 by 520, so the window is centred on near: a centre of (1000, 600) puts the
    // corner at (680, 340).
    if (near) move(near->geometry().center() - QPoint(320, 260));

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(16, 14, 16, 10);
    v->setSpacing(0);
    auto* heading = make_label(QStringLiteral("HOTKEYS"), theme_font(16, true), TEXT);
    v->addWidget(heading);
    v->addSpacing(4);
    v->addWidget(make_label(
        QStringLiteral("Bindings target the current Program phone. Add keyboard or gamepad controls."),
        theme_font(11), MUTED));
    v->addSpacing(10 + 8);

    _list = new QWidget;
    _list->setObjectName(QStringLiteral("hotkey_rows"));
    _rows = new QVBoxLayout(_list);
    _rows->setContentsMargins(6, 4, 6, 4);
    _rows->setSpacing(0);
    // This stretch must stay the last item: it keeps the rows at the top, and refresh counts on it
    // when it empties the list.
    _rows->addStretch(1);
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("hotkey_list"));
    // The selector names the object because QLabel is itself a QFrame; a bare QFrame rule would
    // also style the labels inside.
    frame->setStyleSheet(
        QStringLiteral("QFrame#hotkey_list { background: %1; border-radius: 10px; }").arg(SURFACE));
    auto* fv = new QVBoxLayout(frame);
    fv->setContentsMargins(0, 0, 0, 0);
    fv->addWidget(scroll_area(_list));
    v->addWidget(frame, 1);
    v->addSpacing(8 + 10);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    auto* add = editor_button(QStringLiteral("+ Add hotkey"), 120, 32, ACCENT, ON_ACCENT);
    add->setObjectName(QStringLiteral("hotkey_add"));
    auto* close_button = editor_button(QStringLiteral("Close"), 90, 32, SURFACE_2, TEXT);
    close_button->setObjectName(QStringLiteral("hotkey_close"));
    bar->addWidget(add);
    bar->addStretch(1);
    bar->addWidget(close_button);
    v->addLayout(bar);

    QObject::connect(add, &QPushButton::clicked, this, [this] { _controller.add_binding(); });
    QObject::connect(close_button, &QPushButton::clicked, this, [this] { close(); });
}

// Rebuilds the whole list instead of updating single rows, so any row pointer held across a call
// goes stale.
void HotkeyEditor::refresh() {
    // Everything but the closing stretch goes.
    while (_rows->count() > 1) {
        QLayoutItem* item = _rows->takeAt(0);
        // Later, not now: the button that asked for this may be in a row.
        if (QWidget* w = item->widget()) {
            // Until its deferred deletion the row is still a child of _list and findChildren still
            // returns it; being hidden is what lets show_capture tell it from its replacement.
            w->hide();
            w->deleteLater();
        }
        // Deleting a layout item leaves its widget alone, hence the separate deleteLater above;
        // the spacings between rows have no widget and end here.
        delete item;
    }
    // Layout position, not binding index: each binding takes two places, so the second binding's
    // row goes in at 2 and its spacing at 3, ahead of the stretch.
    int i = 0;
    for (const HotkeyBinding& b : _controller.store().bindings) {
        auto* row = new QFrame;
        row->setObjectName(QStringLiteral("hotkey_row"));
        row->setProperty("binding_id", QString::fromStdString(b.id));
        row->setStyleSheet(
            QStringLiteral("QFrame#hotkey_row { background: %1; border-radius: 8px; }").arg(SURFACE_2));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(10, 8, 6, 8);
        h->setSpacing(0);
        const HotkeyAction* action = find_action(b.action);
        // An action id that find_action does not know is shown as it stands, so its binding can
        // still be seen and deleted.
        auto* name = make_label(
            action ? QString::fromUtf8(action->label.data(), static_cast<int>(action->label.size()))
                   : QString::fromStdString(b.action),
            theme_font(12, true), ACCENT);
        name->setObjectName(QStringLiteral("hotkey_action"));
        h->addWidget(name);
        h->addSpacing(10 + 8);
        auto* input = make_label(QString::fromStdString(label_for(b)), theme_font(12), TEXT);
        input->setObjectName(QStringLiteral("hotkey_input"));
        h->addWidget(input, 1);
        auto* del = editor_button(QStringLiteral("Del"), 54, 28, SURFACE, TEXT);
        del->setObjectName(QStringLiteral("hotkey_del"));
        auto* clear = editor_button(QStringLiteral("Clear"), 64, 28, SURFACE, TEXT);
        clear->setObjectName(QStringLiteral("hotkey_clear"));
        auto* bind = editor_button(QStringLiteral("Bind"), 64, 28, ACCENT, ON_ACCENT);
        bind->setObjectName(QStringLiteral("hotkey_bind"));
        h->addWidget(del);
        h->addSpacing(8);
        h->addWidget(clear);
        h->addSpacing(10);
        h->addWidget(bind);
        // The handlers need their own copy: b refers into the store's vector, whose elements move
        // or go when a binding is added or deleted.
        const std::string id = b.id;
        QObject::connect(bind, &QPushButton::clicked, this, [this, id] { _controller.start_capture(id); });
        QObject::connect(clear, &QPushButton::clicked, this, [this, id] { _controller.clear_bind(id); });
        QObject::connect(del, &QPushButton::clicked, this, [this, id] { _controller.delete_bind(id); });
        _rows->insertWidget(i++, row);
        _rows->insertSpacing(i++, 8);
        // A new widget counts as hidden until shown, so without this the show_capture call below
        // would skip the row.
        row->show();  // at once, not at the event loop's next turn
    }
    // The rebuilt rows carry their ordinary labels, so a capture still pending, for example when a
    // binding is added meanwhile, needs its prompt put back.
    if (_controller.capture_id()) show_capture(*_controller.capture_id());
}

// Changes the row's text and colour only; the refresh that follows a completed capture replaces
// the row and so removes the prompt. An id without a row changes nothing.
void HotkeyEditor::show_capture(const std::string& id) {
    for (QFrame* row : _list->findChildren<QFrame*>(QStringLiteral("hotkey_row"))) {
        if (row->isHidden()) continue;  // an old row on its way out
        auto* input = row->findChild<QLabel*>(QStringLiteral("hotkey_input"));
        if (!input) continue;
        if (row->property("binding_id").toString().toStdString() == id) {
            input->setText(QStringLiteral("Press key / pad…"));
            input->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(ACCENT));
        }
    }
}

}  // namespace qv
