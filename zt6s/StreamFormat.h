#pragma once
// The phone's media stream, as the phone sends it (we never write to it).
// All integers unsigned, big-endian.
//
//   handshake (10 bytes, once per connection)
//   +------+------+------+------+-----+----------+----------+-----+
//   | 'Z'  | 'T'  | '6'  | 'S'  | ver | width:16 | height:16| fps |
//   +------+------+------+------+-----+----------+----------+-----+
//    0                           4     5          7          9
//
//   packet (9-byte header, then `size` payload bytes; size 0 allowed)
//   +------+-----------+-----------+---------------------+
//   | type | pts_ms:32 | size:32   | payload ...         |
//   +------+-----------+-----------+---------------------+
//    0      1           5           9
//
// Pure functions only; no I/O.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qv {

inline constexpr std::array<std::uint8_t, 4> MAGIC{'Z', 'T', '6', 'S'};
inline constexpr std::size_t HANDSHAKE_SIZE = 10;
inline constexpr std::size_t PACKET_HEADER_SIZE = 9;
inline constexpr std::uint32_t MAX_PAYLOAD_SIZE = 8'000'000;

inline constexpr int TYPE_CONFIG = 1;     // H.264 parameter sets (Annex-B)
inline constexpr int TYPE_P = 2;          // one non-key access unit
inline constexpr int TYPE_IDR = 3;        // one key access unit
inline constexpr int TYPE_AUDIO_CFG = 4;  // audio configuration payload
inline constexpr int TYPE_AUDIO_PCM = 5;  // s16le interleaved PCM frames

struct Handshake {
    int version = 0;
    int width = 0;
    int height = 0;
    int fps = 0;
    friend bool operator==(const Handshake&, const Handshake&) = default;
};

struct PacketHeader {
    int type = 0;
    std::uint32_t pts_ms = 0;
    std::uint32_t size = 0;
    friend bool operator==(const PacketHeader&, const PacketHeader&) = default;
};

bool is_stream_magic(std::span<const std::uint8_t> four);

// The six bytes after the magic (version, width, height, fps); absent when
// fewer than six are given.
std::optional<Handshake> parse_handshake_fields(std::span<const std::uint8_t> six);
// The nine header bytes; absent when fewer are given.
std::optional<PacketHeader> parse_packet_header(std::span<const std::uint8_t> nine);

// Writers for peers and tests (the phone side of the format).
std::array<std::uint8_t, HANDSHAKE_SIZE> encode_handshake(const Handshake& h);
std::array<std::uint8_t, PACKET_HEADER_SIZE> encode_packet_header(const PacketHeader& h);

// Bytes written as a byte-string literal for error texts: b'\x00\x01AB',
// b'ABCD', b"it's". Printable ASCII stands for itself (backslash and the
// enclosing quote escaped), \t \n \r by name, all else as \xNN.
std::string format_bytes_literal(std::span<const std::uint8_t> bytes);

}  // namespace qv
