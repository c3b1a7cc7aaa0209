// The bytes a phone sends on its control channel, as the client takes them:
// lines cut at each line feed (at most the client's 1 MiB), the first
// checked as the hello and turned into its error text when it is not one,
// every later one parsed as a reply and, when it says ok, merged into a
// cached state the way the client merges it (a copy of every member).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "zt6s/ControlClient.h"
#include "zt6s/ControlProtocol.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::size_t max_line = ControlOptions{}.max_line_bytes;
    nlohmann::json state = nlohmann::json::object();
    bool hello = true;
    while (!in.empty()) {
        const std::size_t nl = in.find('\n');
        if (nl == std::string_view::npos || nl > max_line) return 0;  // waits, or "control line too long"
        const std::string line = clean_line(in.substr(0, nl));
        in.remove_prefix(nl + 1);
        if (hello) {
            hello = false;
            if (!std::string_view(line).starts_with(CONTROL_HELLO_PREFIX)) {
                (void)bad_hello_text(line);
                return 0;
            }
            continue;
        }
        if (json_nesting_depth(line, MAX_REPLY_NESTING) > MAX_REPLY_NESTING && parse_reply(line).ok)
            std::abort();
        const ParsedReply r = parse_reply(line);
        if (!r.ok) continue;
        const auto ok = r.reply.find("ok");
        if (ok != r.reply.end() && ok->is_boolean() && ok->get<bool>()) {
            for (const auto& [k, v] : r.reply.items())
                if (k != "ok") state[k] = v;
        }
        const nlohmann::json copy = state;  // what a reader of the state takes
        (void)copy.dump();
    }
    return 0;
}
