#pragma once
// The application's side of hotkeys: every key press of the application
// and every pad event is matched against the bindings and its action
// carried out, and the editor ("Vorodivor Hotkeys") binds inputs to
// bindings. Key presses that a text entry holds the focus for stay the
// entry's; while a capture is pending no hotkey fires. Every change in the
// editor is saved at once; a failed save is said on the status line (the
// change stays in memory).
//
// UI thread only. Pad events arrive here from the poller by posting.
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>

#include "companion/hotkeys/HotkeyEditor.h"
#include "hotkeys/HotkeyStore.h"
#include "hotkeys/PadEvent.h"

class QKeyEvent;
class QWidget;

namespace qv {

struct HotkeyHooks {
    std::function<void(const std::string&)> dispatch;     // an action id
    std::function<void(const std::string&)> status_line;  // a text for the operator
};

class HotkeyController : public QObject {
public:
    HotkeyController(HotkeyStore& store, HotkeyHooks hooks, QObject* parent = nullptr);
    ~HotkeyController() override;

    // Registers the key handler for every window of the application.
    void bind_global_hotkeys();
    // The pad handler: the pending capture takes the event, or a matching
    // binding fires.
    void on_pad_event(const PadEvent& event);
    // Opens the editor, or raises the one that is open.
    void open_hotkeys(QWidget* near);

    HotkeyStore& store() { return _store; }
    HotkeyEditor* editor() const { return _hotkey_window; }
    const std::optional<std::string>& capture_id() const { return _hotkey_capture_id; }

    // The editor's operations on one binding id (the rows' buttons).
    void start_capture(const std::string& id);
    void clear_bind(const std::string& id);
    void delete_bind(const std::string& id);
    void add_binding();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool _on_key_press(QObject* window, QKeyEvent* e);
    void _capture_key(QKeyEvent* e);
    void _capture_pad(const PadEvent& e);
    void _save_and_refresh();
    void _on_editor_closed();

    HotkeyStore& _store;
    HotkeyHooks _hooks;
    std::optional<std::string> _hotkey_capture_id;
    QPointer<HotkeyEditor> _hotkey_window;
    bool _installed = false;
};

}  // namespace qv
