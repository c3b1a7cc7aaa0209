#pragma once
// What a program output (the virtual camera, the virtual microphone) is
// doing, as the window shows it: running, off, or failed with its reason.
// Every output reports through OutputStatusSource, so the window shows any
// sink's state without knowing which library is behind it.
#include <string>

namespace qv {

struct OutputStatus {
    enum class State { off, running, failed };
    State state = State::off;
    std::string reason;  // why it is off or failed; empty while running
    friend bool operator==(const OutputStatus&, const OutputStatus&) = default;
};

class OutputStatusSource {
public:
    virtual ~OutputStatusSource() = default;
    // The UI thread asks; it must not wait on a device.
    virtual OutputStatus output_status() const = 0;
};

// "→ {name}" while running, "→ {name} · {reason}" otherwise ("off" when
// there is no reason).
inline std::string output_status_text(const std::string& name, const OutputStatus& s) {
    std::string out = "→ " + name;
    if (s.state == OutputStatus::State::running) return out;
    return out + " · " + (s.reason.empty() ? std::string("off") : s.reason);
}

}  // namespace qv
