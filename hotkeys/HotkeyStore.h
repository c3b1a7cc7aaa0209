#pragma once
// The operator's hotkey bindings and their file,
// "{home}/.quillmarsh/companion_hotkeys.json" (layout in HotkeysFile.h).
// The file is read once, at start-up, and written after every change made
// in the editor and at no other time.
//
// A damaged file is never lost: loading copies it to
// "companion_hotkeys.json.bad" beside it before the defaults are used,
// and says so in load_message(); when that copy cannot be made (the file
// cannot be read), the first save moves the damaged file there instead,
// and fails rather than overwrite it. Every save writes a temporary file
// and renames it over the old one, so the file on disk is always a whole
// one.
//
// Binding ids are unique within the store: loading gives a fresh id to a
// binding whose id is missing, empty or already held by an earlier one,
// and new_id() never returns one in use.
//
// Threads: the UI thread alone; load() and save() touch the disk (one
// small file, no network, no child process).
#include <filesystem>
#include <string>
#include <vector>

#include "hotkeys/HotkeyBinding.h"
#include "platform/HomeDirectory.h"

namespace qv {

inline constexpr std::string_view HOTKEYS_DIR_NAME = ".quillmarsh";
inline constexpr std::string_view HOTKEYS_FILE_NAME = "companion_hotkeys.json";
inline constexpr std::string_view HOTKEYS_DAMAGED_SUFFIX = ".bad";

// "{home}/.quillmarsh/companion_hotkeys.json"; empty when `home` is.
std::filesystem::path hotkeys_file_path(const std::filesystem::path& home);

// A fresh binding id, "hk-{ms}-{ns}": the milliseconds since the Unix
// epoch modulo 1,000,000,000, and the last four digits of the clock's
// nanoseconds since the epoch, leading zeros kept. Two calls within one
// millisecond can give the same id; the store's new_id() cannot.
std::string _new_id();

// `candidate` when no binding holds it as its id, else the first of
// "{candidate}-2", "{candidate}-3", ... that none holds.
std::string unique_binding_id(const std::string& candidate, const std::vector<HotkeyBinding>& bindings);

// The four bindings of a fresh store, with new ids that differ from each
// other: Control+r "record_toggle", Control+l "stream_toggle",
// Control+Right "pgm_next", Control+Left "pgm_prev".
std::vector<HotkeyBinding> _default_bindings();

struct HotkeySaveResult {
    bool ok = false;
    std::string message;  // on failure, for the status line: "Hotkeys not saved · {reason}"
};

class HotkeyStore {
public:
    // The store from the hotkeys file under `home`, or with the default
    // bindings when the file is missing, holds no bindings or is damaged.
    // Never fails; writes nothing but the copy of a damaged file. An empty
    // `home` (the system has no home directory for the user) gives the
    // defaults, and every save then fails.
    static HotkeyStore load(const std::filesystem::path& home = home_directory());

    // A store for the file at `file` holding `bindings` as they are; reads
    // nothing.
    HotkeyStore(std::filesystem::path file, std::vector<HotkeyBinding> bindings);

    // In file order, which is the editor's row order and the matching
    // priority (the first match wins). The editor changes it in place.
    std::vector<HotkeyBinding> bindings;

    const std::filesystem::path& path() const { return _path; }
    // For the status line after load(): empty when the file was read or
    // there was none; otherwise what went wrong and what was done about it,
    // e.g. "Hotkeys file damaged · not JSON (byte 12) · kept as
    // /home/op/.quillmarsh/companion_hotkeys.json.bad — default hotkeys in use".
    const std::string& load_message() const { return _load_message; }

    // Writes every binding to the file, creating ".quillmarsh" (and any
    // missing parent) first. On failure the file on disk and the bindings
    // in memory stay as they were.
    HotkeySaveResult save();

    // A fresh id (_new_id) that no binding of the store holds.
    std::string new_id() const;

private:
    std::filesystem::path _path;
    std::string _load_message;
    // The file at _path is damaged and no copy of it exists yet: the next
    // save must set it aside before writing.
    bool _damaged_file_unkept = false;
};

}  // namespace qv
