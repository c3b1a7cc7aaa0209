#pragma once
// Standard-error lines of one simulator, each prefixed "phone-sim[{name}]: ",
// and the optional request log file (one JSON object per line, flushed
// after each line so a test can read it while the simulator runs). Any
// thread may call any method; one lock keeps lines whole.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qv::sim {

class SimLog {
public:
    explicit SimLog(std::string name, bool quiet_requests = false);

    // Opens (appends to) the request log file; false with a message on failure.
    bool open_request_file(const std::string& path, std::string& message);

    void info(std::string_view text);
    // A control request line: to standard error unless quiet, and to the file.
    void request(std::string_view stderr_text, std::string_view json_line);

private:
    struct FileClose {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::mutex _m;
    std::string _prefix;
    bool _quiet;
    std::unique_ptr<std::FILE, FileClose> _file;
};

}  // namespace qv::sim
