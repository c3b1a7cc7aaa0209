// Handshake and packet header bytes, and the byte-literal form of error texts.
#include <gtest/gtest.h>

#include <vector>

#include "zt6s/StreamFormat.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(StreamFormat, HandshakeFieldsAndHeadersReadBigEndianAndRefuseShortInput) {
    // The six bytes exclude the magic: one byte, two big-endian 16-bit values, one byte, so 0x05
    // 0x00 gives 1280 and 0x02 0xd0 gives 720.
    const Bytes hs{0xff, 0x05, 0x00, 0x02, 0xd0, 0x1e};
    EXPECT_EQ(parse_handshake_fields(hs), (Handshake{255, 1280, 720, 30}));
    // Zero sizes and rate still parse, so a caller that needs nonzero values must check them
    // itself.
    EXPECT_EQ(parse_handshake_fields(Bytes{0, 0, 0, 0, 0, 0}), (Handshake{0, 0, 0, 0}));
    EXPECT_FALSE(parse_handshake_fields(std::span(hs).first(5)));

    // Nine bytes: one, then two big-endian 32-bit values; 0x007a1201 is 8000001.
    const Bytes head{0x03, 0x00, 0x01, 0x02, 0x03, 0x00, 0x7a, 0x12, 0x01};
    EXPECT_EQ(parse_packet_header(head), (PacketHeader{3, 0x00010203, 8'000'001}));
    // Set top bits catch sign extension while the bytes are combined.
    const Bytes huge{0xc8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(parse_packet_header(huge), (PacketHeader{200, 0xffffffffu, 0xffffffffu}));
    EXPECT_FALSE(parse_packet_header(std::span(head).first(8)));

    EXPECT_TRUE(is_stream_magic(Bytes{'Z', 'T', '6', 'S'}));
    EXPECT_FALSE(is_stream_magic(Bytes{'Z', 'T', '6', 's'}));
    EXPECT_FALSE(is_stream_magic(Bytes{'Z', 'T', '6'}));
}

TEST(StreamFormat, WritersProduceThePhonesBytes) {
    const auto hs = encode_handshake({1, 640, 480, 25});
    // Unlike the parser's input, the written handshake starts with the magic; 640 becomes 0x02
    // 0x80 and 480 becomes 0x01 0xe0.
    EXPECT_EQ(Bytes(hs.begin(), hs.end()), (Bytes{'Z', 'T', '6', 'S', 0x01, 0x02, 0x80, 0x01, 0xe0, 0x19}));
    const auto head = encode_packet_header({5, 0x01020304, 4096});
    EXPECT_EQ(Bytes(head.begin(), head.end()), (Bytes{0x05, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x10, 0x00}));
}

TEST(StreamFormat, BytesLiteralForm) {
    struct Row {
        Bytes in;
        std::string out;
    };
    // The form matches Python's bytes repr: double quotes delimit only when the data holds a
    // single quote and no double quote; with both, single quotes delimit and the inner one is
    // escaped.
    const std::vector<Row> rows{
        {{0x00, 0x01, 'A', 'B'}, R"(b'\x00\x01AB')"},
        {{'A', 'B', 'C', 'D'}, "b'ABCD'"},
        {{'i', 't', '\'', 's'}, R"(b"it's")"},
        {{'\'', '"', 'a', 'b'}, R"(b'\'"ab')"},
        {{'"', 'x', 'y', 'z'}, R"(b'"xyz')"},
        {{'\\', '\t', '\n', '\r'}, R"(b'\\\t\n\r')"},
        {{0x7f, 0x80, 0xff, 0x1f}, R"(b'\x7f\x80\xff\x1f')"},
        {{'G', 'E', 'T', ' '}, "b'GET '"},
        {{}, "b''"},
    };
    for (const auto& r : rows) EXPECT_EQ(format_bytes_literal(r.in), r.out);
}

}  // namespace
}  // namespace qv
