/*
 * Pins the byte layouts and text lines of the simulator's wire formats by comparing encoder output
 * with bytes written out by hand, and checks that the binary decoders refuse input that is one
 * byte short. Further tests cover the Annex-B scanner, the splitter for parameter sets, the
 * assembler that cuts received text into lines, and the helpers that build awkward input. The
 * tests share no state. Within the two LineAssembler tests the order of feeds and reads matters,
 * because the assembler carries unfinished text from one call to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tools/phone_sim/LineAssembler.h"
#include "tools/phone_sim/SimWire.h"

namespace qv::sim {
namespace {

Bytes bytes(std::initializer_list<int> v) {
    Bytes out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

TEST(StreamWire, HandshakeBytes) {
    // Width and height travel high byte first in two bytes each: 1280 is 0x0500 and becomes 05 00,
    // 720 is 0x02D0 and becomes 02 D0. The frame rate has a single byte.
    const auto hs = encode_handshake({STREAM_MAGIC, 1, 1280, 720, 30});
    EXPECT_EQ(Bytes(hs.begin(), hs.end()), bytes({'Z', 'T', '6', 'S', 0x01, 0x05, 0x00, 0x02, 0xD0, 0x1E}));

    // Decoding does not judge the values: a foreign magic, a zero width and a zero frame rate come
    // back as they were sent. A successful decode therefore says only that all ten bytes were
    // there.
    const Bytes odd = bytes({'N', 'O', 'P', 'E', 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00});
    const auto back = decode_handshake(odd);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->magic, (std::array<std::uint8_t, 4>{'N', 'O', 'P', 'E'}));
    EXPECT_EQ(back->version, 255);
    EXPECT_EQ(back->width, 0);
    EXPECT_EQ(back->height, 65535);
    EXPECT_EQ(back->fps, 0);
    EXPECT_FALSE(decode_handshake(ByteView(odd).first(9)));
}

TEST(StreamWire, PacketHeaderAndPacket) {
    const auto h = encode_packet_header({TYPE_IDR, 0x01020304, 0x00A1B2C3});
    EXPECT_EQ(Bytes(h.begin(), h.end()), bytes({0x03, 0x01, 0x02, 0x03, 0x04, 0x00, 0xA1, 0xB2, 0xC3}));
    // The size limit is not applied while encoding. The value one past it is written unchanged as
    // 00 7A 12 01, which is 8000001.
    const auto big = encode_packet_header({TYPE_P, 0xFFFFFFFF, MAX_PACKET_SIZE + 1});
    EXPECT_EQ(Bytes(big.begin(), big.end()), bytes({0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x7A, 0x12, 0x01}));

    const Bytes pkt = make_packet(TYPE_AUDIO_PCM, 20, bytes({0xAA, 0xBB}));
    EXPECT_EQ(pkt, bytes({0x05, 0, 0, 0, 20, 0, 0, 0, 2, 0xAA, 0xBB}));
    const Bytes empty = make_packet(TYPE_CONFIG, 0, {});
    EXPECT_EQ(empty, bytes({0x01, 0, 0, 0, 0, 0, 0, 0, 0}));

    // The header decoder accepts a buffer that goes on into the payload and reads just the first
    // nine bytes, one for the type and four for each number.
    EXPECT_EQ(decode_packet_header(pkt), (PacketHeader{TYPE_AUDIO_PCM, 20, 2}));
    EXPECT_FALSE(decode_packet_header(ByteView(pkt).first(8)));
}

TEST(StreamWire, AudioConfigBytes) {
    const auto a = encode_audio_config({44100, 2, 16});
    EXPECT_EQ(Bytes(a.begin(), a.end()), bytes({0xAC, 0x44, 0x02, 0x10}));
    const auto b = encode_audio_config({48000, 1, 16});
    EXPECT_EQ(Bytes(b.begin(), b.end()), bytes({0xBB, 0x80, 0x01, 0x10}));
    // The fifth byte, 0x99, is ignored, while a missing fourth byte makes the decode fail.
    EXPECT_EQ(decode_audio_config(bytes({0xBB, 0x80, 0x01, 0x10, 0x99})), (AudioConfig{48000, 1, 16}));
    EXPECT_FALSE(decode_audio_config(bytes({0xBB, 0x80, 0x01})));
}

TEST(AnnexB, FindsUnitsBehindThreeAndFourByteStartCodes) {
    // junk, SPS (4-byte code), PPS (3-byte code), IDR (4-byte), then a bare start code at the end
    const Bytes d = bytes({0x09, 0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x00, 0x01, 0x68,
                           0xCE, 0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x00, 0x00, 0x01});
    const auto units = find_nal_units(d);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].start_code, 1u);
    EXPECT_EQ(units[0].type, NAL_SPS);
    EXPECT_EQ(units[0].end, 7u);
    EXPECT_EQ(units[1].start_code, 7u);
    EXPECT_EQ(units[1].header, 10u);
    EXPECT_EQ(units[1].type, NAL_PPS);
    // A unit ends where the next start code begins, and the extra zero of a four-byte code belongs
    // to that code. So the PPS ends at 12, not at 13 where the bare 00 00 01 starts.
    EXPECT_EQ(units[1].end, 12u);
    EXPECT_EQ(units[2].type, NAL_IDR_SLICE);
    EXPECT_EQ(units[2].start_code, 12u);
    EXPECT_EQ(units[2].end, 19u);  // the trailing start code has no header and starts no unit

    EXPECT_TRUE(find_nal_units(bytes({0x00, 0x00, 0x01})).empty());
    EXPECT_TRUE(find_nal_units(bytes({0x01, 0x02, 0x03, 0x04})).empty());
    EXPECT_TRUE(find_nal_units({}).empty());
}

TEST(AnnexB, SplitsParameterSetsFromThePicture) {
    const Bytes idr = bytes({0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x00, 0x00, 0x01, 0x68,
                             0xCE, 0x00, 0x00, 0x01, 0x06, 0x05, 0x00, 0x00, 0x01, 0x65, 0x88});
    // Parameter sets move out with their start codes. The SEI unit (0x06) is not one of them and
    // stays in front of the picture, and both kinds of start code keep their length.
    const SplitAccessUnit s = split_parameter_sets(idr);
    EXPECT_EQ(s.parameter_sets,
              bytes({0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x00, 0x00, 0x01, 0x68, 0xCE}));
    EXPECT_EQ(s.access_unit, bytes({0x00, 0x00, 0x01, 0x06, 0x05, 0x00, 0x00, 0x01, 0x65, 0x88}));
    EXPECT_TRUE(s.idr);

    // The low five bits of 0x41 give type 1, a slice that is not IDR, so nothing is split off and
    // the unit comes back byte for byte.
    const Bytes p = bytes({0x00, 0x00, 0x00, 0x01, 0x41, 0x9A, 0x02});
    const SplitAccessUnit sp = split_parameter_sets(p);
    EXPECT_TRUE(sp.parameter_sets.empty());
    EXPECT_EQ(sp.access_unit, p);
    EXPECT_FALSE(sp.idr);
}

TEST(ControlWire, HelloLineIsOneLine) {
    EXPECT_EQ(hello_line("Sim Phone"), "ZT6C 1 Sim Phone\n");
    // A line feed ends the hello line, so a break inside the name would cut it in two; CR and LF
    // each become a space. An empty name also drops the space before it.
    EXPECT_EQ(hello_line("A\nB\rC"), "ZT6C 1 A B C\n");
    EXPECT_EQ(hello_line(""), "ZT6C 1\n");
}

TEST(BeaconWire, DatagramText) {
    EXPECT_EQ(beacon_json({"Sim A", 8787, 8788, "127.0.0.2"}),
              R"({"magic": "ZT6W", "port": 8787, "ctrl": 8788, "name": "Sim A", "ip": "127.0.0.2"})");
    EXPECT_EQ(beacon_json({"Caf\xC3\xA9 \"1\"", 9000, 9001, ""}),
              R"({"magic": "ZT6W", "port": 9000, "ctrl": 9001, "name": "Caf\u00e9 \"1\""})");
}

TEST(LineAssembler, CutsLinesAcrossReads) {
    LineAssembler a(16);
    a.feed("{\"cmd\": ");
    EXPECT_FALSE(a.next_line());
    // One feed completes three lines and starts a fourth. The CR before a line feed is dropped,
    // and a blank line arrives as an empty string, which callers must tell apart from having no
    // line yet.
    a.feed("1}\r\n\nsecond\nthi");
    EXPECT_EQ(a.next_line(), "{\"cmd\": 1}");
    EXPECT_EQ(a.next_line(), "");
    EXPECT_EQ(a.next_line(), "second");
    EXPECT_FALSE(a.next_line());
    EXPECT_EQ(a.pending_bytes(), 3u);
    a.feed("rd\n");
    EXPECT_EQ(a.next_line(), "third");
    EXPECT_FALSE(a.overflowed());
}

TEST(LineAssembler, OverlongLineIsRefused) {
    LineAssembler a(8);
    a.feed("12345678\n");  // exactly at the bound
    EXPECT_EQ(a.next_line(), "12345678");
    // Neither piece passes the bound of 8, but together they make 9 bytes, so the overflow shows
    // before any line feed has come.
    a.feed("12345");
    a.feed("6789");
    EXPECT_TRUE(a.overflowed());
    // Overflow is final for this assembler: even the short, complete line "ok" is no longer handed
    // out.
    a.feed("\nok\n");
    EXPECT_FALSE(a.next_line());
}

TEST(HostileWire, WhatAHostilePhoneSendsIsExactlyWhatItSays) {
    // Damaged slices keep their length and framing, only their header lies.
    Bytes unit = {0,    0,    0,    1,    0x67, 1, 2, 3,    0,    0, 1, 0x41,
                  0x9a, 0x10, 0x20, 0x30, 0,    0, 1, 0x65, 0x88, 4, 5, 6};
    Bytes damaged = unit;
    // Only the three bytes after a slice's header byte change, in the units 0x41 and 0x65. The
    // 0x67 unit and each slice's fourth byte stay as they were.
    damage_slices(damaged);
    const Bytes expected = {0,    0,    0,    1,    0x67, 1, 2, 3,    0,    0,    1,    0x41,
                            0xc0, 0x64, 0xff, 0x30, 0,    0, 1, 0x65, 0xc0, 0x64, 0xff, 6};
    EXPECT_EQ(damaged, expected);

    // Filler data takes a unit to the exact size, as one more NAL unit.
    const Bytes padded = padded_with_filler(unit, 100);
    // The 76 bytes added to the 24 of the unit include a start code and a header, so the scanner
    // finds a fourth unit, of type 12.
    ASSERT_EQ(padded.size(), 100u);
    EXPECT_TRUE(std::equal(unit.begin(), unit.end(), padded.begin()));
    const auto nals = find_nal_units(padded);
    ASSERT_EQ(nals.size(), 4u);
    EXPECT_EQ(nals.back().type, 12);
    EXPECT_EQ(padded.back(), 0x80);
    EXPECT_EQ(padded_with_filler(unit, 10), unit);  // already larger

    // Deep members nest exactly as often as asked, inside the reply object.
    EXPECT_EQ(with_deep_member("{\"ok\": true}\n", 3, true),
              "{\"ok\": true, \"deep\": {\"d\": {\"d\": {\"d\": 0}}}}\n");
    // The flag picks the kind of nesting, objects for true and arrays for false. The number counts
    // the containers inside "deep", so 2 gives [[0]].
    EXPECT_EQ(with_deep_member("{\"ok\": true}\n", 2, false), "{\"ok\": true, \"deep\": [[0]]}\n");
    EXPECT_EQ(with_deep_member("{}\n", 1, false), "{\"deep\": [0]}\n");
    const std::string deep = with_deep_member("{\"ok\": true}\n", 500000, false);
    EXPECT_EQ(std::count(deep.begin(), deep.end(), '['), 500000);

    // Padding to an exact line length, line feed included.
    EXPECT_EQ(padded_line("{\"ok\": true}\n", 20), "{\"ok\": true}       \n");
    // The spaces go between the closing brace and the line feed: 12 characters, 7 spaces and the
    // line feed make 20. A target below the present length leaves the line alone.
    EXPECT_EQ(padded_line("{\"ok\": true}\n", 5), "{\"ok\": true}\n");
    EXPECT_EQ(padded_line("{}\n", 1 << 20).size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace qv::sim
