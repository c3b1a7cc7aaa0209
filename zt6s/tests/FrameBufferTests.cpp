// The access-unit queue: key detection, its state table and its bounds.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "zt6s/FrameBuffer.h"
#include "zt6s/StreamFormat.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks how FrameBuffer queues video access units and how is_idr_nal recognises a key unit in raw
// bytes. Payloads are short texts such as "K1" or "P2" turned into SharedBytes, so a popped result
// like "C0K1" shows both which unit came out and which parameter sets were put in front of it.
// Most queue tests push a sequence, then drain the queue and compare the texts in order. The state
// and bounds tests are driven by tables, with expectations that depend on the order of the pushes.
// No state is shared between tests, since each builds its own buffers.
SharedBytes au(std::string_view s) { return SharedBytes::copy_of(s); }
// Copies the whole range, so zero bytes inside a unit survive the round trip into a string.
std::string text(const SharedBytes& b) { return {b.begin(), b.end()}; }

// Keeps two results apart: nullopt means nothing was queued, while an empty string means a unit
// with no bytes was popped.
std::optional<std::string> pop_text(FrameBuffer& fb) {
    if (auto u = fb.pop_annexb()) return text(*u);
    return std::nullopt;
}

// Pops until the queue reports empty. The loop tests the optional and not the text, so an empty
// unit does not end it early. Parameter sets that are due show up as a prefix on the first text.
std::vector<std::string> drain(FrameBuffer& fb) {
    std::vector<std::string> out;
    while (auto u = fb.pop_annexb()) out.push_back(text(*u));
    return out;
}

TEST(IsIdrNal, FindsAnIdrSliceAfterEitherStartCode) {
    struct Row {
        Bytes data;
        bool idr;
    };
    // The rows sit around two limits. A start code counts only when more than four bytes remain
    // from where it begins, so 0 0 1 0x65 alone fails but passes with one byte added. The type is
    // the low five bits of the byte right after the start code, so the 5 in second place of the
    // SEI row does not count.
    const std::vector<Row> rows{
        {{0, 0, 0, 1, 0x65, 0x88}, true},
        {{0, 0, 1, 0x25, 0x88}, true},  // 0x25 & 0x1f == 5
        {{0, 0, 1, 0x65}, false},       // shorter than 5 bytes
        {{0, 0, 0, 1, 0x65}, true},
        {{0, 0, 1, 0x65, 0}, true},
        {{0x09, 0, 0, 1, 0x65}, false},  // start code too close to the end
        {{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 1, 0x65, 0x88}, true},
        {{0, 0, 0, 1, 0x41, 0x9a, 0x00, 0x11}, false},  // non-IDR slice
        {{0, 0, 0, 1, 0x06, 0x05, 0x00, 0x00}, false},  // SEI whose payload type byte is 5
        {{0, 0, 0, 0, 1, 0x65}, true},
        {{0x05, 0, 0, 1, 0x65, 0}, true},
        {{0x41, 0x42, 0x43, 0x44, 0x45, 0, 0, 1, 0x65}, false},
        {{}, false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(is_idr_nal(rows[i].data), rows[i].idr) << "row " << i;
}

// The scan steps over bytes that cannot start a start code; it must agree
// with the plain one-byte-at-a-time rule on every input.
bool idr_by_single_steps(const Bytes& d) {
    std::size_t i = 0;
    // Needs five readable bytes from i, enough for a four-byte start code and the byte behind it.
    // This also bounds the three-byte form: in 0x09 0 0 1 0x65 the start code begins at 1, and 1 +
    // 4 < 5 fails, so it is never looked at.
    while (i + 4 < d.size()) {
        // With 0 0 0 0 1 0x65 neither form matches at 0, so the scan moves one byte and finds the
        // four-byte form at 1.
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1) {
            i += 4;
        } else if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            i += 3;
        } else {
            ++i;
            // Skips the type check below, which is only valid when i has just moved past a start
            // code.
            continue;
        }
        // When the type is not 5, i stays on this byte and the scan resumes here. The byte may
        // itself be the first zero of another start code, so stepping over it could miss one.
        if (i < d.size() && (d[i] & 0x1f) == 5) return true;
    }
    return false;
}

TEST(IsIdrNal, AgreesWithTheSingleStepRuleOnRandomStartCodeHeavyData) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> pick(0, 9);
    // Weighted so that start codes turn up often in short inputs: three of ten entries are 0 and
    // two are 1. Both 0x65 and 0x25 have type 5, while 0x41 has type 1 and 0xff has type 31.
    const std::uint8_t alphabet[] = {0, 0, 0, 1, 1, 2, 0x65, 0x25, 0x41, 0xff};
    int idr_count = 0;
    for (int round = 0; round < 20000; ++round) {
        // Lengths cycle from 1 to 23, so inputs too short to hold any start code are covered along
        // with the longer ones.
        Bytes d(1 + round % 23);
        for (auto& b : d) b = alphabet[pick(rng)];
        const bool expect = idr_by_single_steps(d);
        idr_count += expect;
        // ASSERT stops at the first mismatch, and the round number is enough to find the input
        // again, as the seed is fixed.
        ASSERT_EQ(is_idr_nal(d), expect) << "round " << round;
    }
    EXPECT_GT(idr_count, 300);  // the data really exercised both outcomes
}

// Every row of the queue's state table, from each kind of starting state.
TEST(FrameBuffer, StateTable) {
    enum class Op { push, set_dims, reset_sync, resync, pop };
    // One action on the queue. Only push reads type and payload; the other operations ignore them.
    struct Step {
        Op op;
        int type = 0;
        std::string payload;
    };
    const auto push = [](int type, std::string p) { return Step{Op::push, type, std::move(p)}; };
    const Step set_dims{Op::set_dims, 0, {}}, reset_sync{Op::reset_sync, 0, {}}, resync{Op::resync, 0, {}},
        pop{Op::pop, 0, {}};
    // The explicit length is needed because the literal starts with zero bytes, and a plain
    // conversion from a C string would stop at the first one. The bytes are a four-byte start
    // code, a type 5 header and two filler bytes, 7 in all.
    const std::string IDR_IN_P = std::string("\0\0\0\x01\x65xx", 7);

    // Starting states.
    const std::vector<Step> NEW{};
    const std::vector<Step> SYNCED_DUE{push(1, "C0"), push(3, "K1"), push(2, "P2")};  // [K1 P2], sets due
    std::vector<Step> SYNCED{SYNCED_DUE};                                             // [P2], sets given
    SYNCED.push_back(pop);
    // The sets C1 end the synchronised state but leave P2 queued, so the next pop gives "C1P2"
    // even though P2 is not a key unit.
    std::vector<Step> WAITING_QUEUED{SYNCED};  // [P2] kept, waiting, C1 due
    WAITING_QUEUED.push_back(push(1, "C1"));
    // Built on SYNCED, where K1 has already been popped, so P2, P3 and P4 make exactly three units
    // and the next non-key push meets the limit.
    std::vector<Step> SYNCED_FULL3{SYNCED};  // maxlen 3: [P2 P3 P4]
    SYNCED_FULL3.push_back(push(2, "P3"));
    SYNCED_FULL3.push_back(push(2, "P4"));

    struct Row {
        const char* name;
        std::size_t maxlen;
        std::vector<Step> setup;
        Step event;
        bool need_keyframe;
        // Compared as one list, so a pop event and the drain after it must together give every
        // unit once and in order.
        std::vector<std::string> pops;  // the event's own pop first, then the rest drained
    };
    const std::vector<Row> rows{
        {"type 1 while synchronised keeps the queue", 90, SYNCED, push(1, "C1"), true, {"C1P2"}},
        {"type 1 while waiting keeps the queue", 90, WAITING_QUEUED, push(1, "C2"), true, {"C2P2"}},
        {"set_dims empties", 90, SYNCED_DUE, set_dims, true, {}},
        {"set_dims while waiting empties", 90, WAITING_QUEUED, set_dims, true, {}},
        {"reset_sync empties", 90, SYNCED, reset_sync, true, {}},
        {"request_keyframe_resync empties", 90, SYNCED_DUE, resync, true, {}},
        {"non-key while waiting is discarded", 90, WAITING_QUEUED, push(2, "P3"), true, {"C1P2"}},
        {"non-key on a new queue is discarded", 90, NEW, push(2, "P3"), true, {}},
        {"key ends the wait: emptied, key first, sets due",
         90,
         WAITING_QUEUED,
         push(3, "K3"),
         false,
         {"C1K3"}},
        {"key on a new queue without sets", 90, NEW, push(3, "K1"), false, {"K1"}},
        {"type-2 unit with an IDR slice ends the wait",
         90,
         WAITING_QUEUED,
         push(2, IDR_IN_P),
         false,
         {"C1" + IDR_IN_P}},
        {"key while synchronised appends, sets still due",
         90,
         SYNCED_DUE,
         push(3, "K3"),
         false,
         {"C0K1", "P2", "K3"}},
        {"key while synchronised appends, sets not due", 90, SYNCED, push(3, "K3"), false, {"P2", "K3"}},
        {"non-key below maxlen appends", 90, SYNCED, push(2, "P3"), false, {"P2", "P3"}},
        {"non-key at maxlen empties and waits", 3, SYNCED_FULL3, push(2, "P5"), true, {}},
        {"key at maxlen still appends", 3, SYNCED_FULL3, push(3, "K5"), false, {"P2", "P3", "P4", "K5"}},
        {"pop with sets due puts them in front once", 90, SYNCED_DUE, pop, false, {"C0K1", "P2"}},
        {"pop without sets", 90, {push(3, "K1"), push(2, "P2")}, pop, false, {"K1", "P2"}},
        {"pop with empty sets", 90, {push(1, ""), push(3, "K1")}, pop, false, {"K1"}},
        {"pop on an empty queue", 90, NEW, pop, true, {}},
        {"type 0 ignored", 90, SYNCED_DUE, push(0, "X"), false, {"C0K1", "P2"}},
        {"type 4 ignored", 90, SYNCED_DUE, push(4, "X"), false, {"C0K1", "P2"}},
        {"type 5 ignored", 90, SYNCED_DUE, push(5, "X"), false, {"C0K1", "P2"}},
        {"type 6 ignored", 90, SYNCED_DUE, push(6, "X"), false, {"C0K1", "P2"}},
        {"type 255 ignored", 90, SYNCED_DUE, push(255, "X"), false, {"C0K1", "P2"}},
        {"type 0 ignored while waiting",
         90,
         WAITING_QUEUED,
         push(0, std::string("\0\0\0\x01\x65xx", 7)),
         true,
         {"C1P2"}},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FrameBuffer fb(row.maxlen);
        std::vector<std::string> popped;
        // Runs one step on the buffer. Setup steps pass record as false, so the "C0K1" popped
        // while building SYNCED does not appear in the row's expected list.
        const auto apply = [&](const Step& s, bool record) {
            switch (s.op) {
                case Op::push:
                    fb.push(s.type, 0, au(s.payload));
                    break;
                case Op::set_dims:
                    fb.set_dims(640, 480, 30);
                    break;
                case Op::reset_sync:
                    fb.reset_sync();
                    break;
                case Op::resync:
                    fb.request_keyframe_resync();
                    break;
                case Op::pop:
                    if (auto u = fb.pop_annexb(); u && record) popped.push_back(text(*u));
                    break;
            }
        };
        for (const auto& s : row.setup) apply(s, false);
        apply(row.event, true);
        // Read before the drain, so the flag reflects the event itself and not the pops that
        // follow.
        EXPECT_EQ(fb.need_keyframe(), row.need_keyframe);
        for (auto& rest : drain(fb)) popped.push_back(std::move(rest));
        EXPECT_EQ(popped, row.pops);
    }
}

TEST(FrameBuffer, DefaultBoundOfNinetyHoldsForNonKeyUnitsOnly) {
    FrameBuffer fb;
    EXPECT_EQ(fb.maxlen(), 90u);
    fb.push(TYPE_IDR, 0, au("K"));
    // Adds 88 units to the key unit, giving 89, one below the bound, so the next two pushes show
    // the step to 90 and the key unit that goes past it.
    for (int i = 1; i < 89; ++i) fb.push(TYPE_P, 0, au("P"));
    ASSERT_EQ(fb.depth(), 89u);
    fb.push(TYPE_P, 0, au("P"));
    EXPECT_EQ(fb.depth(), 90u);
    fb.push(TYPE_IDR, 0, au("K"));
    EXPECT_EQ(fb.depth(), 91u);  // key units are never refused
    fb.push(TYPE_P, 0, au("P"));
    EXPECT_EQ(fb.depth(), 0u);
    fb.push(TYPE_P, 0, au("P"));
    EXPECT_EQ(fb.depth(), 0u);  // stays empty until a key unit
    fb.push(TYPE_IDR, 0, au("K"));
    EXPECT_EQ(fb.depth(), 1u);

    const auto c = fb.counters();
    EXPECT_EQ(c.dropped_overflow, 92u);  // 91 queued + the arriving unit
    EXPECT_EQ(c.discarded_waiting, 1u);

    // Bounds of 0 and 1 are raised to 2, which leaves room for a key unit and one that follows it.
    // The third push finds two units queued and empties the queue.
    for (std::size_t arg : {0u, 1u}) {
        FrameBuffer small(arg);
        EXPECT_EQ(small.maxlen(), 2u);
        small.push(TYPE_IDR, 0, au("K"));
        small.push(TYPE_P, 0, au("P"));
        small.push(TYPE_P, 0, au("P"));
        EXPECT_EQ(small.depth(), 0u);
    }
}

TEST(FrameBuffer, BytesAndKeyUnitsAreBoundedAndAnOverflowStartsAgainAtAKey) {
    // A unit of `n` bytes whose text says what it is.
    const auto unit = [](char what, int i, std::size_t n) {
        std::string s = std::string(1, what) + std::to_string(i);
        s.resize(n, '.');
        return s;
    };
    struct Row {
        const char* name;
        std::size_t maxlen, max_bytes;
        std::vector<std::pair<int, std::string>> pushes;  // type and payload, in order
        std::vector<std::string> left;                    // first bytes of what stays, oldest first
        std::uint64_t overflows, dropped;
    };
    // The dropped count includes an arriving non-key unit but not an arriving key unit, which is
    // kept. With 80 bytes queued, a 40-byte key unit drops 2 and stays, while a 40-byte non-key
    // unit drops 3. The 5-byte P4 after that is refused because the queue is waiting, so it adds
    // nothing to dropped.
    const std::vector<Row> rows{
        {"key units within the byte bound all stay",
         90,
         100,
         {{3, unit('K', 1, 40)}, {3, unit('K', 2, 40)}},
         {"K1", "K2"},
         0,
         0},
        {"a key unit past the byte bound drops the older ones and starts the queue",
         90,
         100,
         {{3, unit('K', 1, 40)}, {2, unit('P', 2, 40)}, {3, unit('K', 3, 40)}},
         {"K3"},
         1,
         2},
        {"a non-key unit past the byte bound empties the queue and waits",
         90,
         100,
         {{3, unit('K', 1, 40)}, {2, unit('P', 2, 40)}, {2, unit('P', 3, 40)}, {2, unit('P', 4, 5)}},
         {},
         1,
         3},
        {"a key unit larger than the bound stays alone",
         90,
         100,
         {{3, unit('K', 1, 40)}, {3, unit('K', 2, 150)}},
         {"K2"},
         1,
         1},
        {"key units stop at twice maxlen",
         2,
         1000,
         {{3, "K1"}, {3, "K2"}, {3, "K3"}, {3, "K4"}, {3, "K5"}},
         {"K5"},
         1,
         4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FrameBuffer fb(row.maxlen, row.max_bytes);
        for (const auto& [type, payload] : row.pushes) {
            fb.push(type, 0, au(payload));
            // Checked after every push, not just at the end. The payload size is part of the limit
            // because a single key unit larger than max_bytes is still accepted, alone in the
            // queue.
            EXPECT_LE(fb.bytes(), std::max<std::size_t>(row.max_bytes, payload.size()));
            EXPECT_LE(fb.depth(), fb.max_units());
        }
        std::vector<std::string> left;
        // Two characters are enough to name a unit, and as no row pushes parameter sets, no prefix
        // can shift them.
        for (const auto& u : drain(fb)) left.push_back(u.substr(0, 2));
        EXPECT_EQ(left, row.left);
        EXPECT_EQ(fb.counters().overflows, row.overflows);
        EXPECT_EQ(fb.counters().dropped_overflow, row.dropped);
        // Popping has to give back the bytes it removes, so a drained queue counts zero.
        EXPECT_EQ(fb.bytes(), 0u);
    }

    // The real bound against a phone that sends 8 MB key units without end.
    FrameBuffer fb;
    const SharedBytes big = au(std::string(MAX_PAYLOAD_SIZE, 'K'));
    // Forty units stay far below the unit limit of twice 90, so the overflow expected here can
    // only come from the byte bound. The same block is pushed each time.
    for (int i = 0; i < 40; ++i) fb.push(TYPE_IDR, 0, big);
    EXPECT_LE(fb.bytes(), FrameBuffer::DEFAULT_MAX_BYTES);
    EXPECT_GE(fb.counters().overflows, 1u);
}

TEST(FrameBuffer, ParameterSetsArrivingWithABacklog) {
    FrameBuffer fb;
    fb.push(TYPE_CONFIG, 0, au("C0"));
    fb.push(TYPE_IDR, 0, au("K0"));
    for (int i = 1; i < 10; ++i) fb.push(TYPE_P, 0, au("P" + std::to_string(i)));
    ASSERT_EQ(pop_text(fb), "C0K0");
    fb.push(TYPE_IDR, 0, au("K10"));  // 10 queued: P1..P9 K10

    fb.push(TYPE_CONFIG, 0, au("C1"));
    fb.push(TYPE_P, 0, au("late"));  // discarded while waiting
    EXPECT_EQ(pop_text(fb), "C1P1");
    for (int i = 2; i <= 6; ++i) EXPECT_EQ(pop_text(fb), "P" + std::to_string(i));
    ASSERT_EQ(fb.depth(), 4u);
    // C1 already went out in front of P1, yet it is put in front of K11 as well: a key unit that
    // ends a wait makes the sets due again. P7, P8, P9 and K10 are dropped.
    fb.push(TYPE_IDR, 0, au("K11"));  // empties the rest, sets due again
    EXPECT_EQ(drain(fb), (std::vector<std::string>{"C1K11"}));
}

TEST(FrameBuffer, EmptyParameterSetsStopThePrefixUntilNewOnesArrive) {
    FrameBuffer fb;
    fb.push(TYPE_CONFIG, 0, au("C0"));
    fb.push(TYPE_IDR, 0, au("K0"));
    fb.push(TYPE_CONFIG, 0, au(""));
    fb.push(TYPE_IDR, 0, au("K1"));
    fb.push(TYPE_P, 0, au("P1"));
    // The empty sets replace C0, so K1 comes out bare. K0 is missing because K1 ended the wait and
    // emptied the queue.
    EXPECT_EQ(drain(fb), (std::vector<std::string>{"K1", "P1"}));
    fb.push(TYPE_CONFIG, 0, au("C2"));
    fb.push(TYPE_IDR, 0, au("K2"));
    EXPECT_EQ(drain(fb), (std::vector<std::string>{"C2K2"}));

    // An empty type-3 unit is a key unit; an empty type-2 one is not.
    FrameBuffer fresh;
    fresh.push(TYPE_P, 0, au(""));
    EXPECT_EQ(fresh.depth(), 0u);
    fresh.push(TYPE_IDR, 0, au(""));
    fresh.push(TYPE_P, 0, au(""));
    // Two empty strings mean two units were queued: the key unit, and the non-key one accepted
    // after it.
    EXPECT_EQ(drain(fresh), (std::vector<std::string>{"", ""}));
}

TEST(FrameBuffer, DimensionsComeAndGoWithoutLosingTheParameterSets) {
    FrameBuffer fb;
    EXPECT_FALSE(fb.get_dims());
    fb.push(TYPE_CONFIG, 0, au("C0"));
    fb.push(TYPE_IDR, 0, au("K0"));
    fb.set_dims(1280, 720, 30);
    EXPECT_EQ(fb.get_dims(), (StreamDims{1280, 720, 30}));
    // Setting dimensions drops K0 but keeps C0, which is why K1 can still be given its prefix
    // below.
    EXPECT_EQ(fb.depth(), 0u);
    fb.push(TYPE_IDR, 0, au("K1"));  // a reconnection that did not resend the sets
    EXPECT_EQ(drain(fb), (std::vector<std::string>{"C0K1"}));
    fb.set_dims(0, 0, 0);
    // All-zero dimensions are stored as a value and differ from the unset state checked at the
    // start.
    EXPECT_EQ(fb.get_dims(), (StreamDims{0, 0, 0}));
}

TEST(FrameBuffer, UnitsTravelByReferenceAndDropsAreCounted) {
    FrameBuffer fb;
    const SharedBytes key = au(std::string("\0\0\0\x01\x65key", 8));
    const SharedBytes p = au("P");
    fb.push(TYPE_IDR, 0, key);
    fb.push(TYPE_P, 0, p);
    EXPECT_TRUE(fb.pop_annexb()->same_block(key));  // no parameter sets: handed back as given
    EXPECT_TRUE(fb.pop_annexb()->same_block(p));

    fb.push(TYPE_IDR, 0, key);
    fb.push(TYPE_P, 0, p);
    // Empties the two queued units and starts a wait, so the P pushed next counts as discarded and
    // not as dropped. The two units popped earlier enter no drop counter.
    fb.request_keyframe_resync();
    fb.push(TYPE_P, 0, p);
    fb.push(TYPE_IDR, 0, key);
    fb.push(TYPE_P, 0, p);
    fb.reset_sync();
    // The queue is waiting here, yet an unknown type counts as ignored and leaves
    // discarded_waiting at 1.
    fb.push(7, 0, p);
    const auto c = fb.counters();
    EXPECT_EQ(c.dropped_backlog, 2u);
    EXPECT_EQ(c.discarded_waiting, 1u);
    EXPECT_EQ(c.dropped_resync, 2u);
    EXPECT_EQ(c.ignored_packets, 1u);
    EXPECT_EQ(c.dropped_overflow, 0u);
}

}  // namespace
}  // namespace qv
