/*
 * Writes each log line under one lock and flushes it at once; quiet silences only the request
 * lines on standard error, not info() or the file.
 */
#include "tools/phone_sim/SimLog.h"

#include <cerrno>
#include <cstring>

namespace qv::sim {

SimLog::SimLog(std::string name, bool quiet_requests)
    : _prefix("phone-sim[" + std::move(name) + "]: "), _quiet(quiet_requests) {}

bool SimLog::open_request_file(const std::string& path, std::string& message) {
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) {
        message = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // The file is opened before the lock is taken, so a slow open holds up no other thread; reset
    // closes an earlier file.
    std::lock_guard lk(_m);
    _file.reset(f);
    return true;
}

void SimLog::info(std::string_view text) {
    std::lock_guard lk(_m);
    // The length is passed because a string_view need not end in a zero byte.
    std::fprintf(stderr, "%s%.*s\n", _prefix.c_str(), static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

void SimLog::request(std::string_view stderr_text, std::string_view json_line) {
    std::lock_guard lk(_m);
    if (!_quiet) {
        std::fprintf(stderr, "%s%.*s\n", _prefix.c_str(), static_cast<int>(stderr_text.size()),
                     stderr_text.data());
        std::fflush(stderr);
    }
    if (_file) {
        std::fwrite(json_line.data(), 1, json_line.size(), _file.get());
        std::fputc('\n', _file.get());
        std::fflush(_file.get());
    }
}

}  // namespace qv::sim
