/*
 * Builds the simulator's command line, runs it as a ChildProcess and learns its ports from the
 * ready line on standard error. Each start clears both ports, so wait_ready() has to succeed again
 * after a restart before they can be used.
 */
#include "testsupport/PhoneSimProcess.h"

#include <cstdlib>

namespace qv::test {

namespace {

// The number after the last `key` in `line`, or 0. The last one, because
// the phone's name comes first and may hold anything.
int number_after(const std::string& line, const std::string& key) {
    // The leading space makes the key match only at the start of a word: " stream_port=5000 "
    // gives 5000.
    const std::size_t at = line.rfind(" " + key);
    if (at == std::string::npos) return 0;
    std::size_t pos = at + key.size() + 1;
    int value = 0;
    // The bound stops after at most seven digits, well before an int could overflow.
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9' && value < 1000000)
        value = value * 10 + (line[pos++] - '0');
    return value;
}

}  // namespace

std::string PhoneSimProcess::default_path() {
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("QV_PHONE_SIM"); env && *env) return env;
#ifdef QV_PHONE_SIM_PATH
    return QV_PHONE_SIM_PATH;
#else
    return "";
#endif
}

PhoneSimProcess::PhoneSimProcess(PhoneSimOptions options) : _options(std::move(options)) {
    if (_options.path.empty()) _options.path = default_path();
    _start();
}

PhoneSimProcess::PhoneSimProcess(const std::string& host, std::vector<std::string> extra, int port)
    : PhoneSimProcess(PhoneSimOptions{host, port, std::move(extra), "", {}}) {}

bool PhoneSimProcess::wait_ready(std::chrono::milliseconds timeout) {
    const auto line = _child->wait_for_err_line("phone-sim ready:", timeout);
    if (!line) return false;
    _stream_port = number_after(*line, "stream_port=");
    _control_port = number_after(*line, "control_port=");
    return _stream_port > 0 && _control_port > 0;
}

void PhoneSimProcess::kill() { _child->kill(); }

void PhoneSimProcess::restart(int port) {
    // Destroying the old child kills and reaps it before the new one starts, so both never compete
    // for the same port.
    _child.reset();
    _options.port = port;
    _start();
}

void PhoneSimProcess::restart(int port, std::vector<std::string> extra) {
    _options.extra = std::move(extra);
    restart(port);
}

void PhoneSimProcess::_start() {
    _stream_port = 0;
    _control_port = 0;
    std::vector<std::string> argv = _options.prefix;
    for (std::string a : {_options.path, std::string("--host"), _options.host, std::string("--port"),
                          std::to_string(_options.port)})
        argv.push_back(std::move(a));
    argv.insert(argv.end(), _options.extra.begin(), _options.extra.end());
    _child = std::make_unique<ChildProcess>(argv);
}

}  // namespace qv::test
