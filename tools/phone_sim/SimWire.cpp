/*
 * Converts the stream's fixed records to and from big-endian bytes, reshapes encoded H.264
 * pictures, and builds the text of the control channel and the beacons. The encoders and decoders
 * share four byte-order helpers, and make_packet puts an encoded header in front of its payload.
 * The picture functions rest on find_nal_units, whose result holds offsets into the caller's
 * buffer rather than copies.
 */
#include "tools/phone_sim/SimWire.h"

#include <nlohmann/json.hpp>

#include "common/AnnexB.h"

namespace qv::sim {
namespace {

void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Each byte is widened before its shift: a plain uint8_t promotes to int, and a top byte of 0x80
// or more shifted by 24 would reach the sign bit.
std::uint32_t get_u32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

}  // namespace

// The two u16 fields sit at odd offsets, so the fields are placed singly; a width of 1280 (0x0500)
// becomes 05 00 at +5.
std::array<std::uint8_t, HANDSHAKE_SIZE> encode_handshake(const StreamHandshake& hs) {
    std::array<std::uint8_t, HANDSHAKE_SIZE> out{};
    for (std::size_t i = 0; i < 4; ++i) out[i] = hs.magic[i];
    out[4] = hs.version;
    put_u16(&out[5], hs.width);
    put_u16(&out[7], hs.height);
    out[9] = hs.fps;
    return out;
}

std::optional<StreamHandshake> decode_handshake(ByteView bytes) {
    if (bytes.size() < HANDSHAKE_SIZE) return std::nullopt;
    StreamHandshake hs;
    for (std::size_t i = 0; i < 4; ++i) hs.magic[i] = bytes[i];
    hs.version = bytes[4];
    hs.width = get_u16(&bytes[5]);
    hs.height = get_u16(&bytes[7]);
    hs.fps = bytes[9];
    return hs;
}

std::array<std::uint8_t, PACKET_HEADER_SIZE> encode_packet_header(const PacketHeader& header) {
    std::array<std::uint8_t, PACKET_HEADER_SIZE> out{};
    out[0] = header.type;
    put_u32(&out[1], header.pts_ms);
    put_u32(&out[5], header.size);
    return out;
}

std::optional<PacketHeader> decode_packet_header(ByteView bytes) {
    if (bytes.size() < PACKET_HEADER_SIZE) return std::nullopt;
    return PacketHeader{bytes[0], get_u32(&bytes[1]), get_u32(&bytes[5])};
}

Bytes make_packet(std::uint8_t type, std::uint32_t pts_ms, ByteView payload) {
    Bytes out(PACKET_HEADER_SIZE + payload.size());
    const auto header = encode_packet_header({type, pts_ms, static_cast<std::uint32_t>(payload.size())});
    std::copy(header.begin(), header.end(), out.begin());
    std::copy(payload.begin(), payload.end(), out.begin() + PACKET_HEADER_SIZE);
    return out;
}

std::array<std::uint8_t, 4> encode_audio_config(const AudioConfig& cfg) {
    std::array<std::uint8_t, 4> out{};
    put_u16(&out[0], cfg.sample_rate);
    out[2] = cfg.channels;
    out[3] = cfg.bits;
    return out;
}

std::optional<AudioConfig> decode_audio_config(ByteView bytes) {
    if (bytes.size() < 4) return std::nullopt;
    return AudioConfig{get_u16(&bytes[0]), bytes[2], bytes[3]};
}

std::vector<NalUnit> find_nal_units(ByteView d) {
    std::vector<NalUnit> units;
    // The search for the next start code begins after the header byte.
    for (auto sc = next_start_code(d); sc; sc = next_start_code(d, sc->header() + 1)) {
        // A unit first runs to the end of the data, and the next start code pulls that back. This
        // comes before the break, so a start code without a header byte still ends the unit before
        // it.
        if (!units.empty()) units.back().end = sc->offset;
        const std::size_t header = sc->header();
        if (header >= d.size()) break;
        units.push_back({sc->offset, header, d.size(), static_cast<std::uint8_t>(d[header] & 0x1F)});
    }
    return units;
}

SplitAccessUnit split_parameter_sets(ByteView annexb) {
    SplitAccessUnit out;
    for (const NalUnit& u : find_nal_units(annexb)) {
        Bytes& dst = (u.type == NAL_SPS || u.type == NAL_PPS) ? out.parameter_sets : out.access_unit;
        dst.insert(dst.end(), annexb.begin() + static_cast<std::ptrdiff_t>(u.start_code),
                   annexb.begin() + static_cast<std::ptrdiff_t>(u.end));
        if (u.type == NAL_IDR_SLICE) out.idr = true;
    }
    return out;
}

void damage_slices(Bytes& annexb) {
    for (const NalUnit& u : find_nal_units(annexb)) {
        if (u.type != 1 && u.type != NAL_IDR_SLICE) continue;
        // first_mb_in_slice 0, slice_type P, pic_parameter_set_id 200.
        if (u.header + 3 >= u.end) continue;
        // In Exp-Golomb code the fields are 1, 1 and 000000011001001 (200 + 1 behind seven zeros),
        // 17 bits that end in the first bit of 0xff. Overwriting in place keeps the length, so the
        // offsets of later units stay right.
        annexb[u.header + 1] = 0xc0;
        annexb[u.header + 2] = 0x64;
        annexb[u.header + 3] = 0xff;
    }
}

Bytes padded_with_filler(ByteView annexb, std::size_t size) {
    Bytes out(annexb.begin(), annexb.end());
    // Start code, header, at least one 0xFF, the closing 0x80.
    constexpr std::size_t FILLER_MIN = 4 + 1 + 1 + 1;
    // A gap under seven bytes cannot hold a filler unit, so the picture is returned as it is.
    if (out.size() + FILLER_MIN > size) return out;
    out.insert(out.end(), {0, 0, 0, 1, 12});
    // From 100 bytes to 110, the five bytes above give 105, the 0xFF fill reaches 109 and the
    // closing byte makes 110.
    out.resize(size - 1, 0xFF);
    out.push_back(0x80);
    return out;
}

std::string with_deep_member(std::string_view line, int levels, bool objects) {
    std::string_view body = line;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    if (body.empty() || body.back() != '}') return std::string(line);
    body.remove_suffix(1);
    std::string out(body);
    // With {} only the opening brace is left here, and a comma after it would be invalid JSON.
    out += body.size() > 1 ? ", \"deep\": " : "\"deep\": ";
    out.reserve(out.size() + static_cast<std::size_t>(levels) * (objects ? 7 : 2) + 8);
    for (int i = 0; i < levels; ++i) out += objects ? "{\"d\": " : "[";
    out += '0';
    for (int i = 0; i < levels; ++i) out += objects ? '}' : ']';
    out += "}\n";
    return out;
}

std::string padded_line(std::string_view line, std::size_t bytes) {
    std::string out(line);
    if (out.empty() || out.back() != '\n' || out.size() >= bytes) return out;
    out.pop_back();
    // One byte is kept back for the line feed: "ok" and its feed padded to 10 become two letters,
    // seven spaces and the feed.
    out.resize(bytes - 1, ' ');
    out += '\n';
    return out;
}

std::string json_quote(std::string_view text) {
    // The replace handler turns invalid UTF-8 into U+FFFD, where the default would throw.
    return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string hello_line(std::string_view name) {
    std::string clean(name);
    for (char& c : clean) {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
        // and turn into spaces.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    std::string line(CONTROL_HELLO_PREFIX);
    line += " 1";
    if (!clean.empty()) {
        line += ' ';
        line += clean;
    }
    line += '\n';
    return line;
}

// Put together by hand to hold the member order, since nlohmann::json sorts members by name.
std::string beacon_json(const BeaconInfo& info) {
    std::string out = "{\"magic\": ";
    out += json_quote(BEACON_MAGIC);
    out += ", \"port\": " + std::to_string(info.port);
    out += ", \"ctrl\": " + std::to_string(info.ctrl);
    out += ", \"name\": " + json_quote(info.name);
    if (!info.ip.empty()) out += ", \"ip\": " + json_quote(info.ip);
    out += "}";
    return out;
}

}  // namespace qv::sim
