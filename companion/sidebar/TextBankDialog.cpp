/*
 * Collects three texts and passes them to the save function, then waits for its callback before
 * closing. Both buttons lead to _save and differ only in the cue flag. The dialog may be gone
 * before the save ends, so the callback must not count on it still existing.
 */
#include "companion/sidebar/TextBankDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "companion/Palette.h"
#include "companion/Widgets.h"

namespace qv {

// `save` must hold a function, as _save calls it without a test.
TextBankDialog::TextBankDialog(QWidget* parent, SaveFn save) : QDialog(parent), _save_fn(std::move(save)) {
    setObjectName(QStringLiteral("text_bank_dialog"));
    setWindowTitle(QStringLiteral("New text bank"));
    setFixedSize(360, 320);
    setModal(true);
    // Closing deletes the dialog, so it has to be created with new and its pointer not used after
    // closing.
    setAttribute(Qt::WA_DeleteOnClose);
    // The selector matches the object name set above, which keeps the background off the child
    // widgets; the two names must change together.
    setStyleSheet(QStringLiteral("QDialog#text_bank_dialog { background: %1; }").arg(SURFACE));

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(16, 0, 16, 0);
    v->setSpacing(0);
    auto add = [v](QWidget* w, int above) {
        v->addSpacing(above);
        v->addWidget(w, 0, Qt::AlignLeft);
    };
    add(make_label(QStringLiteral("NEW TEXT BANK"), theme_font(13, true), ACCENT), 10);
    // Adds a caption with its field directly below and returns the field, so that _save can read
    // it later.
    auto field = [&](const QString& label, const QString& value, const char* name) {
        add(make_label(label, theme_font(11), MUTED), 10);
        auto* f = make_field(300, 32);
        f->setObjectName(QString::fromUtf8(name));
        f->setText(value);
        add(f, 0);
        return f;
    };
    _name = field(QStringLiteral("Bank name"), QStringLiteral("Lower third"), "bank_name");
    _title = field(QStringLiteral("Title"), QStringLiteral("Guest Name"), "bank_title");
    _subtitle = field(QStringLiteral("Subtitle"), QStringLiteral("Title / role"), "bank_subtitle");

    auto* row = transparent_row();
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    _save_button = secondary_button(QStringLiteral("Save"), 100, 34, theme_font(12));
    _save_button->setObjectName(QStringLiteral("bank_save"));
    _cue_button = accent_button(QStringLiteral("Save && cue"), 110, 34, theme_font(12));
    _cue_button->setObjectName(QStringLiteral("bank_save_cue"));
    h->addWidget(_save_button);
    h->addSpacing(8);
    h->addWidget(_cue_button);
    h->addStretch(1);
    v->addSpacing(18);
    v->addWidget(row);
    v->addSpacing(18);
    v->addStretch(1);

    QObject::connect(_save_button, &QPushButton::clicked, this, [this] { _save(false); });
    QObject::connect(_cue_button, &QPushButton::clicked, this, [this] { _save(true); });
}

void TextBankDialog::_save(bool cue) {
    // Stops a second click from saving the bank twice while the first save is pending.
    _save_button->setEnabled(false);
    _cue_button->setEnabled(false);
    // Becomes null if the operator closes the dialog before the save ends; the callback then does
    // nothing.
    QPointer<TextBankDialog> self(this);
    // Nothing here touches the dialog after this call, so the callback may also run before the
    // call returns.
    _save_fn(_name->text().toStdString(), _title->text().toStdString(), _subtitle->text().toStdString(), cue,
             [self] {
                 if (self) self->accept();
             });
}

}  // namespace qv
