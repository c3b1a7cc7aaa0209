#pragma once
// The project's phone simulator (quillmarsh-phone-sim) as a real child
// process: started as
//     <path> --host <host> --port <port> <extra...>
// (port 0 lets it pick a free stream/control pair), its
// "phone-sim ready: ... stream_port=N control_port=M ..." line awaited with
// a deadline, killed and reaped when the object goes. Standard output and
// error are drained by the ChildProcess underneath, so the simulator never
// blocks on a full pipe.
//
// Threads: every public method is called from the one thread that owns the
// object (the test's thread).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"

namespace qv::test {

struct PhoneSimOptions {
    std::string host = "127.0.0.1";
    int port = 0;                    // stream port; 0 picks a free pair
    std::vector<std::string> extra;  // options after --host and --port
    std::string path;                // "" runs PhoneSimProcess::default_path()
    // A command the simulator is started through, such as nsenter into a
    // network namespace of the test's (empty: started directly).
    std::vector<std::string> prefix;
};

class PhoneSimProcess {
public:
    // The simulator to run when none is named: $QV_PHONE_SIM when set, else
    // the one this build made; "" when neither exists.
    static std::string default_path();

    explicit PhoneSimProcess(PhoneSimOptions options);
    explicit PhoneSimProcess(const std::string& host, std::vector<std::string> extra = {}, int port = 0);
    PhoneSimProcess(const PhoneSimProcess&) = delete;
    PhoneSimProcess& operator=(const PhoneSimProcess&) = delete;

    // Waits for the whole ready line and takes the ports from it; false on
    // time-out or when the simulator ended first.
    bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Ports of the ready line; 0 before wait_ready() has seen it.
    int stream_port() const { return _stream_port; }
    int control_port() const { return _control_port; }
    const std::string& host() const { return _options.host; }
    // "host:stream_port", as sources are named.
    std::string key() const { return _options.host + ":" + std::to_string(_stream_port); }

    // Ends the simulator at once, as a crash or a power loss would, and reaps it.
    void kill();
    // Kills the running simulator and starts a new one on `port` (the same
    // address again, so a receiver can find it), with the same extra options
    // or with `extra`. Call wait_ready() again afterwards.
    void restart(int port);
    void restart(int port, std::vector<std::string> extra);

    void signal(int sig) { _child->signal(sig); }
    // As ChildProcess::wait_exit: the exit status, -N for signal N, nothing on time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) { return _child->wait_exit(timeout); }
    bool wait_for_err(const std::string& text, std::chrono::milliseconds timeout) {
        return _child->wait_for_err(text, timeout);
    }
    // What the simulator wrote to standard error so far (its start-up
    // failures, the ready line, the control log unless --quiet).
    std::string err() const { return _child->err(); }
    bool started() const { return _child->started(); }

private:
    void _start();

    PhoneSimOptions _options;
    std::unique_ptr<ChildProcess> _child;
    int _stream_port = 0;
    int _control_port = 0;
};

}  // namespace qv::test
