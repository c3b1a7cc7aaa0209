#pragma once
// Byte layouts the simulated phone writes, as pure functions so tests can
// hold them against literal bytes. Nothing here does I/O or keeps state;
// any thread may call anything.
//
// Stream handshake (10 bytes, integers big-endian):
//   +0 magic "ZT6S" | +4 version | +5 width u16 | +7 height u16 | +9 fps
// Packet header (9 bytes, big-endian), followed by `size` payload bytes:
//   +0 type | +1 pts_ms u32 | +5 size u32
// Audio configuration payload (4 bytes):
//   +0 sample rate u16 | +2 channels | +3 bits (always 16)
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sim {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::array<std::uint8_t, 4> STREAM_MAGIC = {'Z', 'T', '6', 'S'};
inline constexpr std::size_t HANDSHAKE_SIZE = 10;
inline constexpr std::size_t PACKET_HEADER_SIZE = 9;
// The largest payload a receiver accepts; one byte more makes it hang up.
inline constexpr std::uint32_t MAX_PACKET_SIZE = 8'000'000;

inline constexpr std::uint8_t TYPE_CONFIG = 1;
inline constexpr std::uint8_t TYPE_P = 2;
inline constexpr std::uint8_t TYPE_IDR = 3;
inline constexpr std::uint8_t TYPE_AUDIO_CFG = 4;
inline constexpr std::uint8_t TYPE_AUDIO_PCM = 5;

inline constexpr std::string_view CONTROL_HELLO_PREFIX = "ZT6C";
inline constexpr std::string_view BEACON_MAGIC = "ZT6W";
inline constexpr int BEACON_PORT = 8799;

struct StreamHandshake {
    std::array<std::uint8_t, 4> magic = STREAM_MAGIC;
    std::uint8_t version = 1;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t fps = 0;

    bool operator==(const StreamHandshake&) const = default;
};

struct PacketHeader {
    std::uint8_t type = 0;
    std::uint32_t pts_ms = 0;
    std::uint32_t size = 0;

    bool operator==(const PacketHeader&) const = default;
};

struct AudioConfig {
    std::uint16_t sample_rate = 0;
    std::uint8_t channels = 0;
    std::uint8_t bits = 16;

    bool operator==(const AudioConfig&) const = default;
};

std::array<std::uint8_t, HANDSHAKE_SIZE> encode_handshake(const StreamHandshake& hs);
// Empty when fewer than HANDSHAKE_SIZE bytes are given; the magic is not
// checked (callers compare it themselves).
std::optional<StreamHandshake> decode_handshake(ByteView bytes);

std::array<std::uint8_t, PACKET_HEADER_SIZE> encode_packet_header(const PacketHeader& header);
std::optional<PacketHeader> decode_packet_header(ByteView bytes);

// Header and payload in one buffer, ready to be written with one send.
Bytes make_packet(std::uint8_t type, std::uint32_t pts_ms, ByteView payload);

std::array<std::uint8_t, 4> encode_audio_config(const AudioConfig& cfg);
std::optional<AudioConfig> decode_audio_config(ByteView bytes);

// ---- H.264 Annex-B ----

struct NalUnit {
    std::size_t start_code = 0;  // offset of the first start-code byte
    std::size_t header = 0;      // offset of the NAL header byte
    std::size_t end = 0;         // one past the last byte (next start code or end of data)
    std::uint8_t type = 0;       // low 5 bits of the header byte
};

inline constexpr std::uint8_t NAL_IDR_SLICE = 5;
inline constexpr std::uint8_t NAL_SEI = 6;
inline constexpr std::uint8_t NAL_SPS = 7;
inline constexpr std::uint8_t NAL_PPS = 8;

// Every NAL unit behind a 3- or 4-byte start code, in order. Bytes before
// the first start code belong to no unit. A start code at the very end
// (no header byte) yields nothing.
std::vector<NalUnit> find_nal_units(ByteView annexb);

// One encoded picture split the way the stream carries it: the sequence
// and picture parameter sets (each with its own start code) apart from the
// rest of the access unit.
struct SplitAccessUnit {
    Bytes parameter_sets;  // SPS and PPS units, in their order
    Bytes access_unit;     // every other unit, in its order
    bool idr = false;      // an IDR slice is among them
};
SplitAccessUnit split_parameter_sets(ByteView annexb);

// ---- what a hostile phone sends ----

// Every slice (NAL types 1 and 5) of the unit made undecodable: its header
// names picture parameter set 200, which no stream defines.
void damage_slices(Bytes& annexb);
// The unit with one filler-data NAL (type 12) after it, so that it is
// `size` bytes long; unchanged when it is that long already.
Bytes padded_with_filler(ByteView annexb, std::size_t size);
// A reply line (its line feed included) with a member "deep" added: `levels`
// objects (or arrays) nested in each other. Written as text, never built as
// JSON, so any depth costs only its bytes.
std::string with_deep_member(std::string_view line, int levels, bool objects);
// The line padded with spaces before its line feed to `bytes` in all;
// unchanged when it is that long already.
std::string padded_line(std::string_view line, std::size_t bytes);

// ---- control channel and beacons ----

// The first line the control server sends: "ZT6C 1 {name}" and a line feed,
// with line breaks and other control characters in the name turned into
// spaces so the hello stays one line.
std::string hello_line(std::string_view name);

struct BeaconInfo {
    std::string name;
    int port = 8787;
    int ctrl = 8788;
    std::string ip;  // left out of the datagram when empty
};
// {"magic": "ZT6W", "port": 8787, "ctrl": 8788, "name": "...", "ip": "..."}
// in that order, ASCII only (other characters as \u escapes).
std::string beacon_json(const BeaconInfo& info);

// A JSON string literal with quotes, ASCII only.
std::string json_quote(std::string_view text);

}  // namespace qv::sim
