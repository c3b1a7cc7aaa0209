/*
 * Loads the hotkey list from its file, puts the default bindings in place when the file gives no
 * usable list, and writes the list back on request. load() tells a missing, blank, damaged and
 * good file apart, and sets a flag in the store when a damaged file could not be copied. save()
 * acts on that flag before it writes, so the damaged file is set aside first. The id helpers serve
 * both the defaults and the repair of loaded ids.
 */
#include "hotkeys/HotkeyStore.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_set>

#include "hotkeys/HotkeysFile.h"
#include "platform/AtomicFile.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

bool holds_id(const std::vector<HotkeyBinding>& bindings, const std::string& id) {
    for (const HotkeyBinding& b : bindings) {
        if (b.id == id) return true;
    }
    return false;
}

// The kind is not set here: it relies on HotkeyBinding starting out as "key".
HotkeyBinding control_key(std::string id, std::string_view action, std::string_view keysym) {
    HotkeyBinding b;
    b.id = std::move(id);
    b.action = std::string(action);
    b.keysym = std::string(keysym);
    b.mods = {std::string(HOTKEY_MOD_CONTROL)};
    return b;
}

fs::path damaged_copy_path(const fs::path& file) { return fs::path(file) += HOTKEYS_DAMAGED_SUFFIX; }

bool only_white_space(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

struct FileText {
    bool ok = false;
    std::string text;
    std::string error;
};

// At most one byte more than the parser accepts, so that an oversized file
// is seen as such without reading all of it.
FileText read_file_text(const fs::path& path) {
    FileText out;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        out.error = "cannot read (" + std::generic_category().message(errno) + ")";
        return out;
    }
    out.text.resize(HOTKEYS_FILE_MAX_BYTES + 1);
    in.read(out.text.data(), static_cast<std::streamsize>(out.text.size()));
    // A file shorter than the buffer sets only the end and fail bits, which is the normal case
    // here; bad() alone marks a real read error.
    if (in.bad()) {
        out.error = "cannot read";
        return out;
    }
    out.text.resize(static_cast<std::size_t>(in.gcount()));
    out.ok = true;
    return out;
}

}  // namespace

fs::path hotkeys_file_path(const fs::path& home) {
    // Joining onto an empty home would give a relative path, which would land in the working
    // directory.
    if (home.empty()) return {};
    return home / HOTKEYS_DIR_NAME / HOTKEYS_FILE_NAME;
}

std::string _new_id() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // For 5,000,123,456,780,042 ns this is 5,000,123,456 ms modulo 1,000,000,000 = 123456, and the
    // last four digits are 0042, giving "hk-123456-0042".
    const long long ms = ns / 1'000'000 % 1'000'000'000;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04lld", ns % 10'000);
    return "hk-" + std::to_string(ms) + "-" + digits;
}

std::string unique_binding_id(const std::string& candidate, const std::vector<HotkeyBinding>& bindings) {
    if (!holds_id(bindings, candidate)) return candidate;
    // Ends at the latest after one try more than there are bindings, since each binding can block
    // only one number.
    for (std::size_t n = 2;; ++n) {
        std::string id = candidate + "-" + std::to_string(n);
        if (!holds_id(bindings, id)) return id;
    }
}

std::vector<HotkeyBinding> _default_bindings() {
    std::vector<HotkeyBinding> out;
    out.reserve(4);
    for (const auto& [action, keysym] : {std::pair<std::string_view, std::string_view>{"record_toggle", "r"},
                                         {"stream_toggle", "l"},
                                         {"pgm_next", "Right"},
                                         {"pgm_prev", "Left"}}) {
        // Checked against the bindings already in the list, because calls this close together can
        // read the same clock value.
        out.push_back(control_key(unique_binding_id(_new_id(), out), action, keysym));
    }
    return out;
}

HotkeyStore::HotkeyStore(fs::path file, std::vector<HotkeyBinding> bindings_)
    : bindings(std::move(bindings_)), _path(std::move(file)) {}

HotkeyStore HotkeyStore::load(const fs::path& home) {
    HotkeyStore store(hotkeys_file_path(home), {});
    if (store._path.empty()) {
        store.bindings = _default_bindings();
        store._load_message =
            "Hotkeys file · no home directory — default hotkeys in use, changes are not saved";
        return store;
    }
    std::error_code ec;
    if (!fs::is_regular_file(store._path, ec)) {
        store.bindings = _default_bindings();
        return store;
    }

    const FileText file = read_file_text(store._path);
    HotkeysFileParse parsed;
    if (!file.ok) {
        parsed.error = file.error;
    } else if (only_white_space(file.text)) {
        // A blank file counts as an empty list, not as damage: it leads to the defaults below
        // without a message or a copy.
        parsed.ok = true;
    } else {
        parsed = parse_hotkeys_file(file.text);
    }

    if (!parsed.ok) {
        store.bindings = _default_bindings();
        const fs::path copy = damaged_copy_path(store._path);
        // Replaces a damaged copy kept from an earlier load. The error code decides below whether
        // save() still has to move the file.
        fs::copy_file(store._path, copy, fs::copy_options::overwrite_existing, ec);
        if (!ec) {
            store._load_message = "Hotkeys file damaged · " + parsed.error + " · kept as " + copy.string() +
                                  " — default hotkeys in use";
        } else {
            store._damaged_file_unkept = true;
            store._load_message = "Hotkeys file damaged · " + parsed.error +
                                  " — default hotkeys in use; the file " + "is moved to " + copy.string() +
                                  " at the first change";
        }
        return store;
    }
    if (parsed.bindings.empty()) {
        store.bindings = _default_bindings();
        return store;
    }

    store.bindings = std::move(parsed.bindings);
    std::unordered_set<std::string> seen;
    for (HotkeyBinding& b : store.bindings) {
        // new_id() checks the whole list, so the list must already be in the store here; a fresh
        // id then cannot clash with a later row either. Of two rows with id "a", the first keeps
        // it.
        if (b.id.empty() || seen.count(b.id) != 0) b.id = store.new_id();
        seen.insert(b.id);
    }
    return store;
}

HotkeySaveResult HotkeyStore::save() {
    const auto failed = [](const std::string& reason) {
        return HotkeySaveResult{false, "Hotkeys not saved · " + reason};
    };
    if (_path.empty()) return failed("no home directory");

    std::error_code ec;
    const fs::path dir = _path.parent_path();
    fs::create_directories(dir, ec);
    if (ec) return failed("cannot create " + dir.string() + ": " + ec.message());

    if (_damaged_file_unkept) {
        // Looks at the path itself without following a link, so a link whose target is gone is
        // moved aside too. When nothing is there any more, there is nothing to keep.
        if (fs::exists(fs::symlink_status(_path, ec))) {
            const FileResult moved = rename_file_replacing(_path, damaged_copy_path(_path));
            if (!moved.ok) return failed("the damaged file could not be set aside: " + moved.message);
        }
        // Cleared before the write: if it stayed set, the next save would move a good file over
        // the damaged copy.
        _damaged_file_unkept = false;
    }

    // A file linked from elsewhere (a folder of the user's settings kept
    // under version control) stays linked: its target is replaced.
    fs::path target = _path;
    if (fs::is_symlink(_path, ec)) {
        const fs::path resolved = fs::weakly_canonical(_path, ec);
        // When the link cannot be resolved, the target stays the link's own path.
        if (!ec) target = resolved;
    }
    const FileResult written = write_file_atomically(target, write_hotkeys_file(bindings));
    if (!written.ok) return failed(written.message);
    return {true, {}};
}

std::string HotkeyStore::new_id() const { return unique_binding_id(_new_id(), bindings); }

}  // namespace qv
