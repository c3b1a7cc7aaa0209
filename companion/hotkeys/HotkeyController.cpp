#include "companion/hotkeys/HotkeyController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWindow>
#include <algorithm>

#include "companion/hotkeys/HotkeyEditor.h"
#include "companion/hotkeys/QtKeyNames.h"
#include "hotkeys/HotkeyMatch.h"
#include "hotkeys/KeyNames.h"

namespace qv {

namespace {

HotkeyBinding* first_with_id(std::vector<HotkeyBinding>& bindings, const std::string& id) {
    const auto it =
        std::find_if(bindings.begin(), bindings.end(), [&](const HotkeyBinding& b) { return b.id == id; });
    return it == bindings.end() ? nullptr : &*it;
}

}  // namespace

HotkeyController::HotkeyController(HotkeyStore& store, HotkeyHooks hooks, QObject* parent)
    : QObject(parent), _store(store), _hooks(std::move(hooks)) {}

HotkeyController::~HotkeyController() {
    if (_installed && qApp) qApp->removeEventFilter(this);
    delete _hotkey_window.data();
}

void HotkeyController::bind_global_hotkeys() {
    if (_installed || !qApp) return;
    qApp->installEventFilter(this);
    _installed = true;
}

bool HotkeyController::eventFilter(QObject* watched, QEvent* event) {
    // A key press reaches the window first and its widgets after; taking it
    // at the window sees each press once, before any widget acts on it.
    if (event->type() == QEvent::KeyPress && watched->isWindowType()) {
        return _on_key_press(watched, static_cast<QKeyEvent*>(event));
    }
    return QObject::eventFilter(watched, event);
}

bool HotkeyController::_on_key_press(QObject* window, QKeyEvent* e) {
    if (_hotkey_capture_id) {
        // Only a press in the editor completes a capture; elsewhere it goes
        // where it would without hotkeys, and nothing fires.
        if (_hotkey_window && _hotkey_window->windowHandle() == window) {
            _capture_key(e);
            return true;
        }
        return false;
    }
    // The key belongs to a text entry that has the focus (the host field,
    // the bank list's text): typing a letter there must not start a
    // recording.
    if (qobject_cast<QLineEdit*>(QApplication::focusWidget())) return false;
    const auto name = keysym_of(e->key(), e->modifiers());
    if (!name) return false;
    const auto hit = match_key(_store.bindings, *name, modifier_names_of(e->modifiers()));
    if (!hit) return false;
    if (_hooks.dispatch) _hooks.dispatch(hit->action);
    return true;
}

void HotkeyController::on_pad_event(const PadEvent& event) {
    if (_hotkey_capture_id) {
        _capture_pad(event);
        return;
    }
    const auto hit = match_pad(_store.bindings, event);
    if (hit && _hooks.dispatch) _hooks.dispatch(hit->action);
}

void HotkeyController::open_hotkeys(QWidget* near) {
    if (_hotkey_window) {
        _hotkey_window->show();
        _hotkey_window->raise();
        _hotkey_window->activateWindow();
        return;
    }
    auto* editor = new HotkeyEditor(*this, near);
    _hotkey_window = editor;
    QObject::connect(editor, &QObject::destroyed, this, [this] { _on_editor_closed(); });
    editor->refresh();
    editor->show();
    editor->raise();
    editor->activateWindow();
}

void HotkeyController::_on_editor_closed() {
    // However the editor went (its "Close", the window manager): no capture
    // outlives it, and the binding it was for stays as it was.
    _hotkey_window = nullptr;
    _hotkey_capture_id.reset();
}

void HotkeyController::start_capture(const std::string& id) {
    _hotkey_capture_id = id;
    if (_hotkey_window) _hotkey_window->show_capture(id);
}

void HotkeyController::_capture_key(QKeyEvent* e) {
    const auto name = keysym_of(e->key(), e->modifiers());
    // A modifier pressed on its own comes before the key it modifies: wait
    // for that key, so that Control+R can be bound.
    if (!name || is_modifier_keysym(*name)) return;
    if (HotkeyBinding* b = first_with_id(_store.bindings, *_hotkey_capture_id)) {
        b->kind = std::string(HOTKEY_KIND_KEY);
        b->keysym = *name;
        b->mods = modifier_names_of(e->modifiers());
    }
    _hotkey_capture_id.reset();
    _save_and_refresh();
}

void HotkeyController::_capture_pad(const PadEvent& e) {
    if (HotkeyBinding* b = first_with_id(_store.bindings, *_hotkey_capture_id)) {
        if (e.kind == HOTKEY_KIND_PAD_BUTTON) {
            b->kind = std::string(HOTKEY_KIND_PAD_BUTTON);
            b->button = e.button.value_or(0);
        } else {
            b->kind = std::string(HOTKEY_KIND_PAD_AXIS);
            b->axis = e.axis.value_or(0);
            b->direction = e.direction.value_or(1);
        }
    }
    _hotkey_capture_id.reset();
    _save_and_refresh();
}

void HotkeyController::clear_bind(const std::string& id) {
    if (HotkeyBinding* b = first_with_id(_store.bindings, id)) {
        b->kind = std::string(HOTKEY_KIND_KEY);
        b->keysym.clear();
        b->mods.clear();
    }
    _save_and_refresh();
}

void HotkeyController::delete_bind(const std::string& id) {
    auto& v = _store.bindings;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const HotkeyBinding& b) { return b.id == id; }), v.end());
    if (_hotkey_capture_id == id) _hotkey_capture_id.reset();
    _save_and_refresh();
}

void HotkeyController::add_binding() {
    HotkeyBinding b;
    b.id = _store.new_id();
    b.action = "record_toggle";
    _store.bindings.push_back(std::move(b));
    _save_and_refresh();
}

void HotkeyController::_save_and_refresh() {
    const HotkeySaveResult saved = _store.save();
    if (!saved.ok && _hooks.status_line) _hooks.status_line(saved.message);
    if (_hotkey_window) _hotkey_window->refresh();
}

}  // namespace qv
