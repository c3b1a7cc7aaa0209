#pragma once
// "Vorodivor Hotkeys": one row per binding (its action, its input, and
// "Bind", "Clear", "Del"), "+ Add hotkey" and "Close". The rows show the
// store as it is; every button goes to the controller, which changes the
// store, saves it and has the rows rebuilt. Closing the window ends a
// pending capture. UI thread only.
#include <QWidget>
#include <string>

class QLabel;
class QVBoxLayout;

namespace qv {

class HotkeyController;

class HotkeyEditor : public QWidget {
public:
    HotkeyEditor(HotkeyController& controller, QWidget* near);

    // Rebuilds the rows from the store.
    void refresh();
    // The row of this binding shows that it waits for an input.
    void show_capture(const std::string& id);

private:
    HotkeyController& _controller;
    QWidget* _list = nullptr;
    QVBoxLayout* _rows = nullptr;
};

}  // namespace qv
