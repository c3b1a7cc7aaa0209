/*
 * Keeps the model's bank labels and ids in step with the phone and turns the operator's choices
 * into requests. A refresh replaces both the labels and the label-to-id map; applying looks the
 * chosen label up in that map, so it depends on an earlier refresh or save having filled it. A
 * save enters the new bank in the model as soon as the phone confirms it, then refreshes so that
 * the phone's own list has the last word. Replies arrive in callbacks that use this object, so it
 * must outlive its pending requests.
 */
#include "companion/sidebar/StudioBanks.h"

#include <algorithm>
#include <cctype>
#include <random>

#include "zt6s/ControlProtocol.h"

namespace qv {

namespace {

using json = nlohmann::json;

// Null becomes empty text and a string loses its quotes; other values are written as JSON, so the
// number 7 gives "7".
std::string text_of(const json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// `present` tells a missing member from one that is null or empty, since all three return empty
// text. Callers need it to decide whether a substitute is due.
std::string member_text(const json& obj, const char* name, bool* present = nullptr) {
    const auto it = obj.find(name);
    if (present) *present = it != obj.end();
    return it == obj.end() ? std::string() : text_of(*it);
}

}  // namespace

UuidBytes system_random_uuid_bytes() {
    // std::random_device reads the system's entropy source here
    // (getrandom / /dev/urandom, or the CPU's on some platforms).
    std::random_device rd;
    UuidBytes b{};
    // Each draw gives 32 bits, spread over four bytes from the lowest up, so four draws fill the
    // 16 bytes.
    for (std::size_t i = 0; i < b.size(); i += 4) {
        const std::uint32_t r = rd();
        for (std::size_t k = 0; k < 4; ++k) b[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    return b;
}

std::string uuid4_text(UuidBytes b) {
    // Only the high bits are replaced and the rest stay random: a byte 6 of 0xff becomes 0x4f, and
    // a byte 8 of 0xff becomes 0xbf.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // variant 10xx
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0f];
    }
    return out;
}

std::string bank_label(const json& entry) {
    bool has_name = false;
    const std::string name = member_text(entry, "name", &has_name);
    // {"kind": "TEXT", "id": "7"} gives "TEXT: 7", but with "name" present and null the result is
    // "TEXT: ", because only a missing name brings in the id.
    return member_text(entry, "kind") + ": " + (has_name ? name : member_text(entry, "id"));
}

nlohmann::ordered_json text_bank_record(const std::string& bank_id, const std::string& source_id,
                                        const std::string& name, const std::string& title,
                                        const std::string& subtitle) {
    nlohmann::ordered_json source = nlohmann::ordered_json::object();
    source["id"] = source_id;
    source["type"] = "TEXT";
    source["name"] = name;
    source["enabled"] = false;
    source["text"] = title;
    source["subtitle"] = subtitle;
    source["normX"] = 0.28;
    source["normY"] = 0.82;
    source["normW"] = 0.48;
    source["normH"] = 0.14;
    source["zIndex"] = 0;
    source["extras"] = nlohmann::ordered_json::object();
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["id"] = bank_id;
    record["kind"] = "TEXT";
    record["name"] = name;
    record["source"] = std::move(source);
    return record;
}

StudioBanks::StudioBanks(StudioModel& model, ProgramControl& program, UuidSource uuid_source)
    : _m(model), _program(program), _uuid_source(std::move(uuid_source)) {}

void StudioBanks::refresh_banks() {
    // The result is needed below because the callback alone cannot tell that nothing was sent.
    const bool sent =
        _program.request("studio_banks", nlohmann::ordered_json::object(), RequestKind::refresh,
                         [this](const ControlResult& r) {
                             // A request that failed leaves the list as it was.
                             if (!r.ok || !r.reply.is_object()) return;
                             const auto banks = r.reply.find("banks");
                             std::vector<std::string> labels;
                             std::map<std::string, std::string> ids;
                             if (banks != r.reply.end() && banks->is_array()) {
                                 for (const json& b : *banks) {
                                     // One entry that is not an object is passed over, and the
                                     // rest of the list still loads.
                                     if (!b.is_object()) continue;
                                     const std::string label = bank_label(b);
                                     labels.push_back(label);
                                     ids[label] = member_text(b, "id");  // the later of two equal labels wins
                                 }
                             }
                             // The ids go in before the labels, so code that reacts to the new
                             // labels already finds matching ids.
                             _m.bank_ids = std::move(ids);
                             // An empty list is shown as one blank label, the same as the model's
                             // starting state. The blank has no id, so applying it does nothing.
                             if (labels.empty()) labels.push_back("");
                             _m.bank_labels.set(std::move(labels));
                         });
    // Nothing on Program: the list shows nothing, but the chosen label and
    // the ids stay, so "Apply bank" still says what is missing.
    if (!sent && !_program.pgm_control()) _m.bank_labels.set({""});
}

void StudioBanks::apply_bank() {
    const auto it = _m.bank_ids.find(_m.bank_var.get());
    // Covers a label the map does not know and a bank listed without an id; in both cases nothing
    // is sent, as there is no id to name.
    if (it == _m.bank_ids.end() || it->second.empty()) return;
    _program.cmd("studio_bank", {{"id", it->second}});
}

void StudioBanks::save_text_bank(const std::string& name_field, const std::string& title_field,
                                 const std::string& subtitle_field, bool cue, std::function<void()> done) {
    std::string name = trim(name_field);
    if (name.empty()) name = "Lower third";
    // The bank and the source inside it get separate ids, each from its own draw.
    const std::string bank_id = uuid4_text(_uuid_source());
    const std::string source_id = uuid4_text(_uuid_source());
    const auto record = text_bank_record(bank_id, source_id, name, trim(title_field), trim(subtitle_field));
    // `done` is called on this path too, so a dialog waiting for it closes even though nothing was
    // saved.
    if (!_program.pgm_control()) {
        _program.status("Send a source To Program first");
        if (done) done();
        return;
    }
    // The record travels as JSON text inside the request, written by the
    // same rules as a request line.
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    args["bank"] = write_json_text(record);
    args["cue"] = cue;
    // The callback holds copies of the name, id, flag and `done`, because this function has
    // returned by the time a later reply comes in.
    const bool sent = _program.request("studio_save_bank", args, RequestKind::command,
                                       [this, name, bank_id, cue, done](const ControlResult& r) {
                                           _on_saved(r, name, bank_id, cue);
                                           if (done) done();
                                       });
    // The request can still be turned down after the check above. `done` is called here on the
    // understanding that a request not sent never runs its callback; otherwise it would run twice.
    if (!sent) {
        _program.status("Send a source To Program first");
        if (done) done();
    }
}

void StudioBanks::_on_saved(const ControlResult& r, const std::string& name, const std::string& bank_id,
                            bool cue) {
    // The request itself failed here, whereas below the phone answered but may have refused the
    // save.
    if (!r.ok) {
        _program.status("Save bank · " + r.message);
        return;
    }
    const json& reply = r.reply;
    const auto ok = reply.find("ok");
    // The type is tested before the value is read, since get<bool>() throws on another type. A
    // reply without a true "ok" counts as a failure.
    if (ok == reply.end() || !ok->is_boolean() || !ok->get<bool>()) {
        const auto error = reply.find("error");
        const bool has_text =
            error != reply.end() && error->is_string() && !error->get<std::string>().empty();
        _program.status(has_text ? error->get<std::string>() : "Save bank failed");
        return;
    }
    bool has_name = false, has_id = false;
    const std::string stored_name = member_text(reply, "name", &has_name);
    const std::string stored_id = member_text(reply, "id", &has_id);
    const std::string shown = has_name ? stored_name : name;
    // Must have the same form as bank_label gives for a TEXT bank, so that the label chosen here
    // still matches after the refresh.
    const std::string label = "TEXT: " + shown;
    _m.bank_ids[label] = has_id ? stored_id : bank_id;
    std::vector<std::string> labels;
    for (const auto& l : _m.bank_labels.get()) {
        // Drops the blank placeholder now that there is a real bank to list.
        if (!l.empty()) labels.push_back(l);
    }
    // Saving under a name already listed adds no second line; the label's id was replaced above,
    // so it now leads to the newer bank.
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    _m.bank_labels.set(labels);
    // Chosen only after the list contains it, so the selection has an item to match.
    _m.bank_var.set(label);
    _program.status((cue ? "Saved & cued " : "Saved ") + shown);
    refresh_banks();
}

}  // namespace qv
