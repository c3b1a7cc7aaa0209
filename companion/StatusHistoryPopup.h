#pragma once
// The status history as a pop-up list under the status line, newest first,
// each entry with its time and source; opened by a click on the status
// line, closed by a click elsewhere or Escape. The list is filled when it
// opens and follows new texts while it is open.
// UI thread only.
#include <QFrame>

#include "companion/StatusHistory.h"

class QListWidget;

namespace qv {

class StatusHistoryPopup : public QFrame {
public:
    StatusHistoryPopup(const StatusHistory& history, QWidget* parent = nullptr);

    // Fills the list and shows the pop-up below `anchor`, right-aligned.
    void open_under(QWidget* anchor);
    // A text was added to the history (the list takes it while open).
    void added();
    QListWidget* list() const { return _list; }

private:
    void _fill();

    const StatusHistory& _history;
    QListWidget* _list = nullptr;
};

}  // namespace qv
