// The studio section's rules without a window or a phone: bank labels,
// the listing, applying, and saving a text bank with its record.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "companion/sidebar/StudioBanks.h"
#include "companion/sidebar/tests/FakeProgram.h"

namespace qv {
namespace {

using json = nlohmann::json;
using test::FakeProgram;

// The label is kind, a colon and a space, then the name. A null member counts as a missing one, so
// the id stands in only when the name is absent or null: an entry with kind IMAGE and id b2 gives
// "IMAGE: b2". With neither name nor id the part after the colon stays empty, and a kind that is a
// number is written out as text.
TEST(BankLabel, KindAndNameWithTheIdForAMissingName) {
    struct Case {
        json entry;
        std::string label;
    };
    const std::vector<Case> cases = {
        {{{"kind", "TEXT"}, {"name", "Lower third"}, {"id", "b1"}}, "TEXT: Lower third"},
        {{{"kind", "IMAGE"}, {"id", "b2"}}, "IMAGE: b2"},
        {{{"kind", "MUSIC"}}, "MUSIC: "},
        {json::object(), ": "},
        {{{"kind", nullptr}, {"name", nullptr}}, ": "},
        {{{"kind", "TEXT"}, {"name", ""}, {"id", "b3"}}, "TEXT: "},  // an empty name is still a name
        {{{"kind", 7}, {"name", "x"}}, "7: x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.dump());
        EXPECT_EQ(bank_label(c.entry), c.label);
    }
}

// One test's model, fake phone and the object under test. The order of the members matters: banks
// is built from model and program, and its id source counts in uuid_draws, so all three must be
// declared before it.
struct Banks {
    StudioModel model;
    FakeProgram program;
    int uuid_draws = 0;
    StudioBanks banks{model, program, [this] {
                          UuidBytes b{};
                          // Draw n fills all 16 bytes with 0x11 times n, so the first id is made
                          // of ones and the second of twos, and a test can tell which draw went
                          // where.
                          b.fill(static_cast<std::uint8_t>(0x11 * ++uuid_draws));
                          return b;
                      }};
    std::vector<std::string> labels() const { return model.bank_labels.get(); }
};

TEST(StudioBanks, TheListingFillsTheListAndTheLaterOfTwoEqualLabelsApplies) {
    Banks k;
    k.banks.refresh_banks();
    ASSERT_EQ(k.program.requests.size(), 1u);
    EXPECT_EQ(k.program.requests[0].name, "studio_banks");
    // The plain string among the entries is skipped without spoiling the rest. Both Guest entries
    // stay in the list, but they share one key in the id map, where "b" overwrites "a".
    k.program.answer({{"ok", true},
                      {"banks",
                       {{{"kind", "TEXT"}, {"name", "Guest"}, {"id", "a"}},
                        "not a bank",
                        {{"kind", "IMAGE"}, {"id", "logo"}},
                        {{"kind", "TEXT"}, {"name", "Guest"}, {"id", "b"}}}}});
    EXPECT_EQ(k.labels(), (std::vector<std::string>{"TEXT: Guest", "IMAGE: logo", "TEXT: Guest"}));
    k.model.bank_var.set("TEXT: Guest");
    k.banks.apply_bank();
    ASSERT_EQ(k.program.commands.size(), 1u);
    EXPECT_EQ(k.program.commands[0].name, "studio_bank");
    EXPECT_EQ(k.program.commands[0].args, (nlohmann::ordered_json{{"id", "b"}}));

    // A typed text that is no known label applies nothing.
    k.model.bank_var.set("TEXT: Gues");
    // The lookup needs the whole label, so a mere prefix of a known one sends no second command.
    k.banks.apply_bank();
    EXPECT_EQ(k.program.commands.size(), 1u);
}

TEST(StudioBanks, EmptyRefusedOrFailedListings) {
    for (const json& reply :
         {json{{"ok", true}, {"banks", json::array()}}, json{{"ok", true}},
          json{{"ok", true}, {"banks", nullptr}}, json{{"ok", false}, {"error", "not connected"}}}) {
        SCOPED_TRACE(reply.dump());
        Banks k;
        k.model.bank_labels.set({"TEXT: old"});
        k.banks.refresh_banks();
        k.program.answer(reply);
        // A list with nothing to show holds one blank entry rather than no entries.
        EXPECT_EQ(k.labels(), std::vector<std::string>{""});
        EXPECT_TRUE(k.model.bank_ids.empty());
    }
    // A request that fails leaves the list as it was.
    Banks k;
    k.model.bank_labels.set({"TEXT: old"});
    k.model.bank_ids["TEXT: old"] = "o";
    k.banks.refresh_banks();
    k.program.fail("timed out");
    EXPECT_EQ(k.labels(), std::vector<std::string>{"TEXT: old"});
    EXPECT_EQ(k.model.bank_ids.at("TEXT: old"), "o");
    // A failed listing is silent, unlike a failed save, which writes a status line.
    EXPECT_TRUE(k.program.lines.empty());

    // Off air the list empties, but the label and its id stay for "Apply
    // bank", which then says what is missing.
    k.model.bank_var.set("TEXT: old");
    // Without a client the fake's request() returns false and never calls back, so the list has to
    // be emptied without waiting for a reply.
    k.program.client.reset();
    k.banks.refresh_banks();
    EXPECT_EQ(k.labels(), std::vector<std::string>{""});
    k.banks.apply_bank();
    EXPECT_EQ(k.program.lines, std::vector<std::string>{"Send a source To Program first"});
}

TEST(StudioBanks, SavingSendsTheRecordAsTextAndTakesThePhonesAnswer) {
    struct Case {
        const char* name;
        std::string field;  // the bank name typed
        bool cue;
        std::optional<json> reply;  // nothing: the request fails
        std::string status;
        std::string label;     // chosen afterwards ("" when unchanged)
        std::string label_id;  // what the label maps to
    };
    // The first draw's 0x11 bytes with the UUID bits set: the version digit becomes 4, and 0x11 in
    // the variant byte becomes 0x91, hence "4111-9111". The second draw's 0x22 becomes 0xa2 there,
    // hence "a222".
    const std::string first_id = "11111111-1111-4111-9111-111111111111";
    const std::vector<Case> cases = {
        {"stored as sent", "  Guest  ", false, json{{"ok", true}}, "Saved Guest", "TEXT: Guest", first_id},
        {"stored under the phone's name and id", "Guest", true,
         json{{"ok", true}, {"name", "Guest 2"}, {"id", "p9"}}, "Saved & cued Guest 2", "TEXT: Guest 2",
         "p9"},
        {"an empty name", "   ", false, json{{"ok", true}}, "Saved Lower third", "TEXT: Lower third",
         first_id},
        {"refused with a reason", "Guest", false, json{{"ok", false}, {"error", "too many banks"}},
         "too many banks", "", ""},
        {"refused without one", "Guest", false, json{{"ok", false}}, "Save bank failed", "", ""},
        {"the request fails", "Guest", false, std::nullopt, "Save bank · timed out", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Banks k;
        k.model.bank_labels.set({""});
        bool done = false;
        // The spaces around the two text lines are deliberate: the record expected below holds
        // them trimmed.
        k.banks.save_text_bank(c.field, " Jo ", "Host ", c.cue, [&] { done = true; });
        ASSERT_EQ(k.program.requests.size(), 1u);
        const auto& sent = k.program.requests[0];
        EXPECT_EQ(sent.name, "studio_save_bank");
        EXPECT_EQ(sent.args["cue"], c.cue);
        ASSERT_TRUE(sent.args["bank"].is_string());  // the record travels as JSON text
        // Parsed as ordered_json because plain json sorts members by key, which would hide a
        // change in their order.
        const auto record = nlohmann::ordered_json::parse(sent.args["bank"].get<std::string>());
        const std::string name = c.field == "   " ? "Lower third" : "Guest";
        const auto expected =
            text_bank_record(first_id, "22222222-2222-4222-a222-222222222222", name, "Jo", "Host");
        EXPECT_EQ(record, expected);
        EXPECT_EQ(record.dump(), expected.dump());  // members in their order too
        // Both ways of answering take the request off the queue before running its callback. The
        // reference `sent` is therefore dead from here on, and a request found in the queue
        // afterwards was made by the callback.
        if (c.reply) {
            k.program.answer(*c.reply);
        } else {
            k.program.fail("timed out");
        }
        EXPECT_TRUE(done);
        ASSERT_FALSE(k.program.lines.empty());
        EXPECT_EQ(k.program.lines.back(), c.status);
        if (!c.label.empty()) {
            EXPECT_EQ(k.model.bank_var.get(), c.label);
            // The new label replaces the blank entry instead of joining it.
            EXPECT_EQ(k.labels(), std::vector<std::string>{c.label});
            // An id in the reply wins over the one sent, as with "p9"; without one, the id drawn
            // first is kept.
            EXPECT_EQ(k.model.bank_ids.at(c.label), c.label_id);
            // The list is then refreshed from the phone.
            ASSERT_EQ(k.program.requests.size(), 1u);
            EXPECT_EQ(k.program.requests[0].name, "studio_banks");
        } else {
            // A refused or failed save leaves the chosen label alone and asks for no new listing.
            EXPECT_TRUE(k.model.bank_var.get().empty());
            EXPECT_TRUE(k.program.requests.empty());
        }
    }
}

TEST(StudioBanks, WithNothingOnProgramNothingIsSaved) {
    Banks k;
    k.program.client.reset();
    bool done = false;
    k.banks.save_text_bank("Guest", "", "", false, [&] { done = true; });
    // The callback runs even though no request went out, so a caller waiting for the end of the
    // save is not left hanging.
    EXPECT_TRUE(done);
    EXPECT_TRUE(k.program.requests.empty());
    EXPECT_EQ(k.program.lines, std::vector<std::string>{"Send a source To Program first"});
}

TEST(Uuid, VersionFourFromTheSystemsRandomSource) {
    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string u = uuid4_text(system_random_uuid_bytes());
        ASSERT_TRUE(std::regex_match(u, v4)) << u;
        seen.insert(u);
    }
    // A version 4 id has 122 random bits, so a repeat among 1000 points to a broken source, not to
    // chance.
    EXPECT_EQ(seen.size(), 1000u);
    UuidBytes zeros{};
    // Zero input shows which bits are forced: only the version digit 4 and the variant's top bit,
    // 8, differ from zero.
    EXPECT_EQ(uuid4_text(zeros), "00000000-0000-4000-8000-000000000000");
}

}  // namespace
}  // namespace qv
