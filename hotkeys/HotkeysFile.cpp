/*
 * Turns the text of a hotkeys file into bindings and back, with no I/O. Reading bounds the size
 * and nesting first, then builds one binding per element; a helper that finds an unusable value
 * throws Damaged, and parse_hotkeys_file catches it along with the JSON library's exceptions, so
 * the caller gets either the whole list or an error with an empty list. Writing builds an ordered
 * document, so that members come out in the order they are assigned. The functions share no
 * mutable state.
 */
#include "hotkeys/HotkeysFile.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace qv {

namespace {

using nlohmann::json;

// The layout needs four levels (file, bindings, binding, mods); members
// the app does not know may nest a little deeper and are ignored.
constexpr int MAX_DEPTH = 16;

// Carries a refusal from any depth of the helpers to parse_hotkeys_file, which puts its message
// into the result's error as it stands.
struct Damaged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Treats a null member like a missing one. The pointer points into `object`, so it holds only
// while the parsed document lives.
const json* member(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string text_member(const json& object, const char* name, std::string_view fallback) {
    const auto it = object.find(name);
    if (it == object.end()) return std::string(fallback);
    if (!it->is_string()) throw Damaged(std::string("\"") + name + "\" is not text");
    return it->get<std::string>();
}

int int_member(const json& object, const char* name, int fallback) {
    const json* value = member(object, name);
    if (value == nullptr) return fallback;
    const auto wrong = [&] { return Damaged(std::string("\"") + name + "\" is not a whole number"); };
    long long whole = 0;
    // is_number_integer is also true for unsigned values, so this test must come first. The limit
    // is checked before the cast to signed: 3000000000 is refused here.
    if (value->is_number_unsigned()) {
        const auto u = value->get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<int>::max())) throw wrong();
        whole = static_cast<long long>(u);
    } else if (value->is_number_integer()) {
        whole = value->get<long long>();
    } else if (value->is_number_float()) {
        const double d = value->get<double>();
        // The bound keeps the cast to long long in range. 2.0 passes and becomes 2, 2.5 is
        // refused, and 1e10 passes here but fails the int range check below.
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 1e15) throw wrong();
        whole = static_cast<long long>(d);
    } else {
        throw wrong();
    }
    if (whole < std::numeric_limits<int>::min() || whole > std::numeric_limits<int>::max()) throw wrong();
    const int v = static_cast<int>(whole);
    // An explicit 0 becomes the fallback too, so a direction of 0 reads as 1.
    return v == 0 ? fallback : v;
}

double threshold_member(const json& object) {
    const json* value = member(object, "threshold");
    if (value == nullptr) return HOTKEY_AXIS_THRESHOLD;
    if (!value->is_number()) throw Damaged("\"threshold\" is not a number");
    const double d = value->get<double>();
    if (!std::isfinite(d)) throw Damaged("\"threshold\" is not a finite number");
    // Only zero is replaced; a negative or very large finite threshold is kept as it is.
    return d == 0.0 ? HOTKEY_AXIS_THRESHOLD : d;
}

HotkeyBinding binding_from(const json& element) {
    if (!element.is_object()) throw Damaged("a binding is not an object");
    HotkeyBinding b;
    if (const json* id = member(element, "id")) {
        if (!id->is_string()) throw Damaged("\"id\" is not text");
        b.id = id->get<std::string>();
    }
    b.action = text_member(element, "action", "record_toggle");
    b.kind = text_member(element, "kind", HOTKEY_KIND_KEY);
    b.keysym = text_member(element, "keysym", "");
    if (const json* mods = member(element, "mods")) {
        if (!mods->is_array()) throw Damaged("\"mods\" is not a list");
        // Names are kept in file order, duplicates included, and are not checked against the known
        // modifiers.
        for (const json& m : *mods) {
            if (!m.is_string()) throw Damaged("a modifier is not text");
            b.mods.push_back(m.get<std::string>());
        }
    }
    // A button, axis or direction of 0 counts as missing; for button and
    // axis that is their default anyway.
    b.button = int_member(element, "button", 0);
    b.axis = int_member(element, "axis", 0);
    b.direction = int_member(element, "direction", 1);
    b.threshold = threshold_member(element);
    return b;
}

}  // namespace

HotkeysFileParse parse_hotkeys_file(std::string_view text) {
    HotkeysFileParse out;
    if (text.size() > HOTKEYS_FILE_MAX_BYTES) {
        out.error = "larger than " + std::to_string(HOTKEYS_FILE_MAX_BYTES) + " bytes";
        return out;
    }
    try {
        const json::parser_callback_t limit_depth = [](int depth, json::parse_event_t, json&) {
            // Throwing from the callback stops the parse at once, before deeper levels are built.
            if (depth > MAX_DEPTH) throw Damaged("nested too deeply");
            return true;
        };
        const json doc = json::parse(text.begin(), text.end(), limit_depth);
        if (!doc.is_object()) throw Damaged("not a JSON object");
        if (const auto it = doc.find("bindings"); it != doc.end()) {
            // A null "bindings" is refused here, while a missing one leaves the list empty and the
            // result ok.
            if (!it->is_array()) throw Damaged("\"bindings\" is not a list");
            out.bindings.reserve(it->size());
            for (const json& element : *it) out.bindings.push_back(binding_from(element));
        }
        // Reached only once every element has been converted.
        out.ok = true;
    } catch (const Damaged& e) {
        // Drops the bindings converted before the damaged one, so that no partial list gets out.
        out.bindings.clear();
        out.error = e.what();
    } catch (const json::parse_error& e) {
        out.bindings.clear();
        out.error = "not JSON (byte " + std::to_string(e.byte) + ")";
    } catch (const json::exception& e) {
        out.bindings.clear();
        out.error = e.what();
    }
    return out;
}

std::string write_hotkeys_file(const std::vector<HotkeyBinding>& bindings) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const HotkeyBinding& b : bindings) {
        nlohmann::ordered_json o;
        o["id"] = b.id;
        o["action"] = b.action;
        o["kind"] = b.kind;
        o["keysym"] = b.keysym;
        // Set explicitly so that a binding without modifiers writes "[]"; an untouched member
        // would not appear at all.
        o["mods"] = nlohmann::ordered_json::array();
        for (const std::string& m : b.mods) o["mods"].push_back(m);
        o["button"] = b.button;
        o["axis"] = b.axis;
        o["direction"] = b.direction;
        o["threshold"] = std::isfinite(b.threshold) ? b.threshold : HOTKEY_AXIS_THRESHOLD;
        list.push_back(std::move(o));
    }
    nlohmann::ordered_json doc;
    doc["bindings"] = std::move(list);
    // The `true` asks for ASCII-only output. With the default error handler, dump would throw on
    // invalid UTF-8 instead of replacing it.
    return doc.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace qv
