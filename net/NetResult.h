#pragma once
// Outcome of a socket operation that talks to the outside: ok, or the
// failure's text in the platform's words ("Connection refused",
// "timed out", ...). Callers show the text as it is.
#include <string>

namespace qv {

struct NetResult {
    bool ok = true;
    std::string message;

    static NetResult success() { return {}; }
    static NetResult failure(std::string text) { return {false, std::move(text)}; }
};

}  // namespace qv
