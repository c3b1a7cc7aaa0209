/*
 * Converts between the stream's big-endian bytes and the Handshake and PacketHeader structs, and
 * renders raw bytes as readable text. Parsers and encoders use matching offsets through small
 * helpers that check no lengths, so the parsers test the span's size first. They judge length
 * only: whether a type or payload size is acceptable is left to the caller.
 */
#include "zt6s/StreamFormat.h"

#include <algorithm>

namespace qv {

namespace {
std::uint32_t be32(const std::uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, 0x80 << 24 would not fit the signed
    // range.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
// For example 0x07 0x80 gives 7 * 256 + 128 = 1920.
int be16(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }
void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
void put_be16(std::uint8_t* p, int v) {
    // Only the low 16 bits are kept, so 65536 would be written as 0.
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
}  // namespace

bool is_stream_magic(std::span<const std::uint8_t> four) {
    // The size test must come first: std::equal takes its length from `four` and would run past
    // MAGIC on a longer span.
    return four.size() == MAGIC.size() && std::equal(four.begin(), four.end(), MAGIC.begin());
}

std::optional<Handshake> parse_handshake_fields(std::span<const std::uint8_t> six) {
    if (six.size() < 6) return std::nullopt;
    // Offsets are those of the whole handshake less the 4 magic bytes: width, at 5 there, is at 1
    // here.
    return Handshake{six[0], be16(&six[1]), be16(&six[3]), six[5]};
}

std::optional<PacketHeader> parse_packet_header(std::span<const std::uint8_t> nine) {
    if (nine.size() < PACKET_HEADER_SIZE) return std::nullopt;
    return PacketHeader{nine[0], be32(&nine[1]), be32(&nine[5])};
}

std::array<std::uint8_t, HANDSHAKE_SIZE> encode_handshake(const Handshake& h) {
    std::array<std::uint8_t, HANDSHAKE_SIZE> out{};
    std::copy(MAGIC.begin(), MAGIC.end(), out.begin());
    out[4] = static_cast<std::uint8_t>(h.version);
    put_be16(&out[5], h.width);
    put_be16(&out[7], h.height);
    out[9] = static_cast<std::uint8_t>(h.fps);
    return out;
}

std::array<std::uint8_t, PACKET_HEADER_SIZE> encode_packet_header(const PacketHeader& h) {
    std::array<std::uint8_t, PACKET_HEADER_SIZE> out{};
    out[0] = static_cast<std::uint8_t>(h.type);
    put_be32(&out[1], h.pts_ms);
    put_be32(&out[5], h.size);
    return out;
}

std::string format_bytes_literal(std::span<const std::uint8_t> bytes) {
    const bool has_single = std::find(bytes.begin(), bytes.end(), '\'') != bytes.end();
    const bool has_double = std::find(bytes.begin(), bytes.end(), '"') != bytes.end();
    // Double quotes are used only when they avoid escaping; with both kinds present, single quotes
    // enclose the text and inner single quotes are escaped.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "b";
    out += quote;
    for (std::uint8_t c : bytes) {
        if (c == '\\' || c == static_cast<std::uint8_t>(quote)) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c >= 0x20 && c <= 0x7e) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            // High digit first: 0xab gives 10 and 11, written as "ab".
            out += HEX[c >> 4];
            out += HEX[c & 0xf];
        }
    }
    out += quote;
    return out;
}

}  // namespace qv
