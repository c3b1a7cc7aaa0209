/*
 * Translates a Qt key press into X11 keysym and modifier names through the shared rules of
 * hotkeys/KeyNames.h. Qt's modifier bits are first copied into plain flags. The key code is then
 * sorted into function key, named key or character and handed on with those flags. The only stored
 * state is a constant table, so a result depends on the arguments alone.
 */
#include "companion/hotkeys/QtKeyNames.h"

#include <unordered_map>

#include "hotkeys/KeyNames.h"

namespace qv {

namespace {

// The keypad bit is carried along although it is no modifier name: Qt gives a number-pad digit the
// same key code as the digit in the main row, and only this bit tells them apart.
KeyModifierFlags flags_of(Qt::KeyboardModifiers m) {
    KeyModifierFlags f;
    f.control = m.testFlag(Qt::ControlModifier);
    f.shift = m.testFlag(Qt::ShiftModifier);
    f.alt = m.testFlag(Qt::AltModifier);
    f.meta = m.testFlag(Qt::MetaModifier);
    f.keypad = m.testFlag(Qt::KeypadModifier);
    return f;
}

// Built on the first call and constant from then on. A special key left out of the table gets no
// name, because its code is too high for the character case in keysym_of.
const std::unordered_map<int, NamedKey>& named_keys() {
    static const std::unordered_map<int, NamedKey> table = {
        {Qt::Key_Escape, NamedKey::Escape},
        {Qt::Key_Tab, NamedKey::Tab},
        {Qt::Key_Backtab, NamedKey::Backtab},
        {Qt::Key_Backspace, NamedKey::BackSpace},
        {Qt::Key_Return, NamedKey::Return},
        {Qt::Key_Enter, NamedKey::Enter},
        {Qt::Key_Insert, NamedKey::Insert},
        {Qt::Key_Delete, NamedKey::Delete},
        {Qt::Key_Pause, NamedKey::Pause},
        {Qt::Key_Print, NamedKey::Print},
        {Qt::Key_SysReq, NamedKey::Sys_Req},
        {Qt::Key_Clear, NamedKey::Clear},
        {Qt::Key_Home, NamedKey::Home},
        {Qt::Key_End, NamedKey::End},
        {Qt::Key_Left, NamedKey::Left},
        {Qt::Key_Up, NamedKey::Up},
        {Qt::Key_Right, NamedKey::Right},
        {Qt::Key_Down, NamedKey::Down},
        {Qt::Key_PageUp, NamedKey::Prior},
        {Qt::Key_PageDown, NamedKey::Next},
        // Qt does not tell left from right for modifiers: the left names.
        {Qt::Key_Shift, NamedKey::Shift_L},
        {Qt::Key_Control, NamedKey::Control_L},
        {Qt::Key_Alt, NamedKey::Alt_L},
        {Qt::Key_Meta, NamedKey::Super_L},
        {Qt::Key_Super_L, NamedKey::Super_L},
        {Qt::Key_Super_R, NamedKey::Super_R},
        {Qt::Key_Hyper_L, NamedKey::Hyper_L},
        {Qt::Key_Hyper_R, NamedKey::Hyper_R},
        {Qt::Key_AltGr, NamedKey::ISO_Level3_Shift},
        {Qt::Key_Mode_switch, NamedKey::Mode_switch},
        {Qt::Key_CapsLock, NamedKey::Caps_Lock},
        {Qt::Key_NumLock, NamedKey::Num_Lock},
        {Qt::Key_ScrollLock, NamedKey::Scroll_Lock},
        {Qt::Key_Menu, NamedKey::Menu},
        {Qt::Key_Help, NamedKey::Help},
    };
    return table;
}

}  // namespace

std::optional<std::string> keysym_of(int qt_key, Qt::KeyboardModifiers modifiers) {
    const KeyModifierFlags flags = flags_of(modifiers);
    // Qt numbers F1 to F35 without gaps, so the offset gives the key's number: for F5 it is 4,
    // plus 1 makes 5.
    if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F35) {
        return keysym_name(FunctionKey{qt_key - Qt::Key_F1 + 1}, flags);
    }
    if (const auto it = named_keys().find(qt_key); it != named_keys().end()) {
        return keysym_name(it->second, flags);
    }
    // Below Qt's special range, a key code is the Unicode code point of the
    // character the key types (letters in upper case); the key rules name
    // it, in the case that Shift gives.
    if (qt_key > 0 && qt_key < 0x01000000) return keysym_name(static_cast<char32_t>(qt_key), flags);
    // Left over are zero, negative codes and special codes that the table lacks, Qt::Key_unknown
    // among them.
    return std::nullopt;
}

std::vector<std::string> modifier_names_of(Qt::KeyboardModifiers modifiers) {
    return modifier_names(modifier_state(flags_of(modifiers)));
}

}  // namespace qv
