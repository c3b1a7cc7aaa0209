#pragma once
// Replacing a file so that a reader, or the next start after a crash or a
// power cut, finds either the old content or the new one whole, never a
// half-written file. One source file per platform.
//
// Threads: any thread. Two writers of the same file at once each write a
// temporary file of their own; the last rename wins.
#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

struct FileResult {
    bool ok = false;
    std::string message;  // on failure: what failed and the system's text
};

// Writes `bytes` to a new temporary file beside `path` (same directory,
// name "{file name}.tmp-{process}-{n}"), flushes it to the disk, and
// renames it over `path`. On failure `path` is left as it was and the
// temporary file is removed. The directory must exist. On POSIX the new
// file takes the permissions of the one it replaces.
FileResult write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` to `to`, replacing a file already at `to`.
FileResult rename_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qv
