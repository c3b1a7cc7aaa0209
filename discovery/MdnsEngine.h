#pragma once
// What discovery asks of an mDNS/DNS-SD component: open an engine, browse
// one service type with added, updated and removed reports, resolve an
// instance with a time-out, and close. Each platform brings its binding
// in a source file of its own (Avahi's client library on Linux), chosen by
// the build; without one, open_mdns_engine() says what is missing.
//
// Threads: open, browse and close on the thread that owns the engine (the
// UI thread, through WebcamBrowser). Reports come on the component's own
// report thread, one after the other; resolve() is called from there (or
// any thread) and blocks its caller up to the time-out. close() wakes a
// resolve under way, never waits for a report being handled, and calls no
// report after it has returned.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/NetResult.h"

namespace qv {

enum class MdnsChange { added, updated, removed };

// One resolved instance, as the component gives it.
struct MdnsService {
    std::vector<std::array<std::uint8_t, 4>> ipv4;  // IPv4 addresses, in the order given
    std::vector<std::string> addresses;             // every address as text (IPv4 dotted, IPv6)
    int port = 0;                                   // 0 when the record has none
    // TXT properties as raw bytes; a key without a value has an empty one.
    std::vector<std::pair<std::string, std::string>> txt;
};

// (change, service type, full instance name such as
// "Studio Cam._quillmarshwebcam._tcp.local."). A dot inside the instance
// label is written "\.", a backslash "\\".
using MdnsReport = std::function<void(MdnsChange, const std::string&, const std::string&)>;

class MdnsEngine {
public:
    virtual ~MdnsEngine() = default;
    // Starts browsing `service_type`; at most one browse per engine.
    virtual NetResult browse(const std::string& service_type, MdnsReport report) = 0;
    virtual std::optional<MdnsService> resolve(const std::string& service_type, const std::string& instance,
                                               int timeout_ms) = 0;
    // Cancels the browse and closes the engine; idempotent.
    virtual void close() = 0;
};

struct MdnsOpenResult {
    std::shared_ptr<MdnsEngine> engine;  // set when it opened
    // Why not: `missing` when there is no component to speak to at all
    // (no binding in this build, or no daemon running), otherwise a
    // failure of the component.
    bool missing = false;
    std::string message;
};

using MdnsOpener = std::function<MdnsOpenResult()>;

// The platform's binding.
MdnsOpenResult open_mdns_engine();

}  // namespace qv
