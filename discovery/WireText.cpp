/*
 * Cleans and checks text byte by byte, keeping no state between calls. Display text is repaired:
 * drop_invalid_utf8 copies whole characters and skips the rest. Its result suits cap_chars, which
 * finds characters by their lead bytes alone, so cleaning has to come before cutting. Ports and
 * hosts are instead accepted or refused whole, and port_from_text tests digits and length before
 * it computes a value.
 */
#include "discovery/WireText.h"

#include <cctype>

#include "platform/Socket.h"

namespace qv {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string drop_invalid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // Length of the sequence and the range its second byte must lie in
        // (which rules out overlong forms, surrogates and code points above
        // U+10FFFF).
        std::size_t len = 0;
        // For example, E0 80 80 would be an overlong U+0000, ED A0 80 the surrogate U+D800 and F4
        // 90 80 80 the value U+110000; each fails at its second byte.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            ++i;  // a byte that never starts a character
            continue;
        }
        std::size_t k = 1;
        for (; k < len && i + k < n; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if (k == 1 ? (b < lo || b > hi) : !is_continuation(b)) break;
        }
        if (k == len) out.append(bytes.substr(i, len));
        // k is at least 1, so the loop always advances. With E2 82 41, k stops at 2, nothing is
        // copied, and 41 is read next as "A". Input that ends inside a character also leaves k
        // below len.
        i += k;  // a broken sequence: its valid beginning goes, the byte that broke it is looked at anew
    }
    return out;
}

std::string cap_chars(std::string_view utf8, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (is_continuation(static_cast<unsigned char>(utf8[i]))) continue;
        // Checked only at a lead byte, so the cut falls just before character max_chars + 1 and
        // trailing continuation bytes stay with their character.
        if (chars == max_chars) return std::string(utf8.substr(0, i));
        ++chars;
    }
    return std::string(utf8);
}

std::string_view trim_blank(std::string_view s) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    // The result points into the caller's buffer and must not outlive it.
    return s;
}

std::optional<int> port_from_text(std::string_view text) {
    std::string_view t = trim_blank(text);
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return std::nullopt;
    for (char c : t)
        if (c < '0' || c > '9') return std::nullopt;
    while (t.size() > 1 && t.front() == '0') t.remove_prefix(1);
    // Leading zeros are already gone, so "0008788" passes, and five digits give at most 99999,
    // which cannot overflow v.
    if (t.size() > 5) return std::nullopt;
    int v = 0;
    for (char c : t) v = v * 10 + (c - '0');
    if (negative || v < 1 || v > 65535) return std::nullopt;
    return v;
}

bool plausible_host(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    const std::string s(text);
    // Must come before the loop, which refuses the colons of an IPv6 address such as "::1".
    if (SocketAddress::numeric(s, 0)) return true;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
    return true;
}

}  // namespace qv
