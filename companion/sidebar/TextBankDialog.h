#pragma once
// "New text bank": a small modal dialog with the bank's name, title and
// subtitle, and "Save" / "Save & cue". Saving hands the fields to the
// caller's save function and keeps the dialog open (its buttons disabled)
// until the save says it has ended, so the window stays live while the
// phone answers; closing the dialog by its own close control saves
// nothing. UI thread only.
#include <QDialog>
#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace qv {

class TextBankDialog : public QDialog {
public:
    // save(name, title, subtitle, cue, done): `done` is to be called once
    // the save has ended; the dialog then closes.
    using SaveFn = std::function<void(const std::string&, const std::string&, const std::string&, bool,
                                      std::function<void()>)>;

    TextBankDialog(QWidget* parent, SaveFn save);

private:
    void _save(bool cue);

    SaveFn _save_fn;
    QLineEdit* _name = nullptr;
    QLineEdit* _title = nullptr;
    QLineEdit* _subtitle = nullptr;
    QPushButton* _save_button = nullptr;
    QPushButton* _cue_button = nullptr;
};

}  // namespace qv
