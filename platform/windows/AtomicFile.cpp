/*
 * Writes a file by filling a temporary one in the same directory, flushing it and renaming it over
 * the target, so the target keeps its old content until the new bytes are complete. Failures come
 * back as a FileResult with the system's text, and those after the temporary file was created also
 * try to delete it.
 */
#include "platform/AtomicFile.h"

#include <algorithm>
#include <atomic>

#include "platform/windows/WinText.h"

namespace qv {

namespace {

std::atomic<unsigned> g_temp_counter{0};

FileResult failure(std::string_view what, const std::filesystem::path& path, DWORD error) {
    return {false, std::string(what) + " " + win::utf8_from_wide(path.wstring()) + ": " +
                       win::system_message(error)};
}

}  // namespace

FileResult write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    // For out.json in process 4120 the first temporary name is out.json.tmp-4120-0; the process id
    // and the counter keep writers in other processes and threads apart.
    const std::filesystem::path temp =
        path.parent_path() / (path.filename().wstring() + L".tmp-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(g_temp_counter.fetch_add(1)));
    HANDLE file =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failure("cannot create", temp, GetLastError());

    // The error code comes in as an argument, read before CloseHandle and DeleteFileW can
    // overwrite it. The handle is closed first because it was opened without sharing, which would
    // block the deletion.
    auto fail_and_remove = [&](std::string_view what, DWORD error) {
        CloseHandle(file);
        DeleteFileW(temp.c_str());
        return failure(what, temp, error);
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        // WriteFile counts in a DWORD, so larger data goes in pieces of at most 1 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(file, bytes.data() + written, chunk, &n, nullptr)) {
            return fail_and_remove("cannot write", GetLastError());
        }
        written += n;
    }
    if (!FlushFileBuffers(file)) return fail_and_remove("cannot flush", GetLastError());
    CloseHandle(file);
    if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(temp.c_str());
        return failure("cannot replace", path, error);
    }
    return {true, {}};
}

FileResult rename_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return failure("cannot rename", from, GetLastError());
    }
    return {true, {}};
}

}  // namespace qv
