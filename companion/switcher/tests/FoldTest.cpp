// Folding discovery snapshots into the registry: the plan as a table, then
// the switcher carrying it out (Program, selection and badge).
#include <gtest/gtest.h>

#include "companion/switcher/SourceDiscovery.h"
#include "companion/switcher/SourceFold.h"
#include "companion/switcher/Switcher.h"
#include "softcam_feeder/SoftcamOutput.h"
#include "zt6s/AudioRouter.h"

namespace qv {
namespace {

// One registry record in short form. The key must read "host:port", because registry_of() takes
// the address from it.
struct Src {
    std::string key, name;
    bool connected = false;
};

using P = DiscoveredPhone;

struct FoldCase {
    // Becomes part of the test's name, so it must be unique and, as GoogleTest requires, hold no
    // spaces or punctuation.
    const char* label;
    std::vector<Src> registry;  // in registry order
    std::vector<P> phones;      // the snapshot, in its order
    // The expected plan in three lists: an entry for each name group (how its source was chosen,
    // the key it is filed under, the phone it stands for), the keys of manual sources that stay,
    // and the keys to remove.
    SourceFold fold;
};

SourceRegistry registry_of(const std::vector<Src>& srcs) {
    SourceRegistry r;
    for (const Src& s : srcs) {
        const auto colon = s.key.rfind(':');
        auto p = std::make_shared<PhoneSource>(s.key, s.name, s.key.substr(0, colon),
                                               std::stoi(s.key.substr(colon + 1)));
        // Set by hand with no connection behind it, so the cases can have connected sources
        // without opening a socket.
        p->connected = s.connected;
        r.append(p);
    }
    return r;
}

class Fold : public ::testing::TestWithParam<FoldCase> {};

// Compares whole plans, so the order of the entries and of both key lists counts as well. The
// registry is a temporary: only the decision is tested here, and carrying it out is left to the
// FoldSwitcher test.
TEST_P(Fold, SnapshotGivesThePlan) {
    const FoldCase& c = GetParam();
    EXPECT_EQ(fold_sources(registry_of(c.registry), c.phones), c.fold);
}

// Three phones of one name at different addresses, so that they fall into one group and only one
// can be chosen. Their ports differ to show which port wins.
const P CAM_8554{"Cam", "10.0.0.5", 8554, 8555};
const P CAM_8787{"Cam", "10.0.0.6", 8787, 8788};
const P CAM_1935{"Cam", "10.0.0.7", 1935, 1936};

INSTANTIATE_TEST_SUITE_P(
    Cases, Fold,
    ::testing::Values(
        FoldCase{"NameGroupPrefers8787",
                 {},
                 {CAM_8554, CAM_8787},
                 {{{FoldEntry::created, CAM_8787.key(), CAM_8787}}, {}, {}}},
        FoldCase{"NameGroupPrefers8787WhenFirstToo",
                 {},
                 {CAM_8787, CAM_8554},
                 {{{FoldEntry::created, CAM_8787.key(), CAM_8787}}, {}, {}}},
        FoldCase{"NeitherOn8787FirstWins",
                 {},
                 {CAM_8554, CAM_1935},
                 {{{FoldEntry::created, CAM_8554.key(), CAM_8554}}, {}, {}}},
        FoldCase{"ConnectedSecondBecomesTheChoice",
                 {{CAM_1935.key(), "Old name", true}},
                 {CAM_8787, CAM_1935},
                 {{{FoldEntry::follows, CAM_1935.key(), CAM_1935}}, {}, {}}},
        FoldCase{"ConnectedChoiceStaysAgainst8787",
                 {{CAM_8554.key(), "Old name", true}},
                 {CAM_8554, CAM_8787},
                 {{{FoldEntry::follows, CAM_8554.key(), CAM_8554}}, {}, {}}},
        FoldCase{
            "ConnectedSourceKeptByNameWhereverThePhoneIsNow",
            {{"192.168.1.20:8787", "Studio", true}},
            {{"Studio", "10.0.0.5", 8787, 8788}},
            {{{FoldEntry::kept_by_name, "192.168.1.20:8787", {"Studio", "10.0.0.5", 8787, 8788}}}, {}, {}}},
        FoldCase{"UnconnectedSourceOfTheNameIsReplaced",
                 {{"192.168.1.20:8787", "Studio", false}},
                 {{"Studio", "10.0.0.5", 8787, 8788}},
                 {{{FoldEntry::created, "10.0.0.5:8787", {"Studio", "10.0.0.5", 8787, 8788}}},
                  {},
                  {"192.168.1.20:8787"}}},
        FoldCase{
            "ConnectedManualSourceStaysAnUnconnectedOneGoes",
            {{"127.0.0.8:8787", "Manual 127.0.0.8", false}, {"127.0.0.9:8787", "Manual 127.0.0.9", true}},
            {},
            {{}, {"127.0.0.9:8787"}, {"127.0.0.8:8787"}}},
        FoldCase{"EmptySnapshotDropsAllButConnectedManualSources",
                 {{"10.0.0.5:8787", "Cam", true},
                  {"127.0.0.9:8787", "Manual 127.0.0.9", true},
                  {"10.0.0.6:8787", "B", false}},
                 {},
                 {{}, {"127.0.0.9:8787"}, {"10.0.0.5:8787", "10.0.0.6:8787"}}},
        FoldCase{"RenamedPhoneFollowsByKeyConnectedOrNot",
                 {{"10.0.0.5:8787", "Old", true}, {"10.0.0.6:8787", "Old 2", false}},
                 {{"New", "10.0.0.5", 8787, 8788}, {"New 2", "10.0.0.6", 8787, 8788}},
                 {{{FoldEntry::follows, "10.0.0.5:8787", {"New", "10.0.0.5", 8787, 8788}},
                   {FoldEntry::follows, "10.0.0.6:8787", {"New 2", "10.0.0.6", 8787, 8788}}},
                  {},
                  {}}},
        FoldCase{"RenameOntoAConnectedNamesakeKeepsTheNamesake",
                 {{"10.0.0.5:8787", "Old", false}, {"10.0.0.6:8787", "New", true}},
                 {{"New", "10.0.0.5", 8787, 8788}},
                 {{{FoldEntry::kept_by_name, "10.0.0.6:8787", {"New", "10.0.0.5", 8787, 8788}}},
                  {},
                  {"10.0.0.5:8787"}}},
        // The source at 10.0.0.5 is connected and named Alpha, but the
        // phone at that address now calls itself Beta while an Alpha shows
        // elsewhere: the source follows its address (Beta), Alpha gets a
        // source of its own, and no key is filed twice.
        FoldCase{"KeyOfAnotherGroupsChoiceIsNotKeptByName",
                 {{"10.0.0.5:8787", "Alpha", true}},
                 {{"Alpha", "10.0.0.9", 8787, 8788}, {"Beta", "10.0.0.5", 8787, 8788}},
                 {{{FoldEntry::created, "10.0.0.9:8787", {"Alpha", "10.0.0.9", 8787, 8788}},
                   {FoldEntry::follows, "10.0.0.5:8787", {"Beta", "10.0.0.5", 8787, 8788}}},
                  {},
                  {}}},
        FoldCase{
            "GroupNamesAreTrimmedNamesOrKeys",
            {{"10.0.0.3:8787", "Cam", true}},
            {{"  Cam ", "10.0.0.4", 8787, 8788}, {" ", "10.0.0.5", 8787, 8788}, {"", "10.0.0.6", 8787, 8788}},
            {{{FoldEntry::kept_by_name, "10.0.0.3:8787", {"  Cam ", "10.0.0.4", 8787, 8788}},
              {FoldEntry::created, "10.0.0.5:8787", {" ", "10.0.0.5", 8787, 8788}},
              {FoldEntry::created, "10.0.0.6:8787", {"", "10.0.0.6", 8787, 8788}}},
             {},
             {}}},
        FoldCase{
            "GroupsInTheOrderTheyFirstAppear",
            {},
            {{"b", "10.0.0.1", 8554, 8555}, {"a", "10.0.0.2", 8787, 8788}, {"b", "10.0.0.3", 8787, 8788}},
            {{{FoldEntry::created, "10.0.0.3:8787", {"b", "10.0.0.3", 8787, 8788}},
              {FoldEntry::created, "10.0.0.2:8787", {"a", "10.0.0.2", 8787, 8788}}},
             {},
             {}}}),
    [](const auto& info) { return std::string(info.param.label); });

// The switcher carrying out folds, without a window.
struct FoldSwitcher : ::testing::Test {
    // The switcher is real, but its post hook throws every step away, so nothing the connection
    // workers learn can change a source during a test. What the tests see is the direct effect of
    // their own calls.
    FoldSwitcher() {
        SwitcherHooks h;
        h.post = [](std::function<void()>) {};  // connection results are not waited for here
        h.program_badge = [this](const std::string& t) { badge = t; };
        h.tiles_changed = [this] { ++rebuilds; };
        sw = std::make_unique<Switcher>(router, camera, h);
    }
    // Stops the sources while all members are still alive. Members are destroyed in reverse order,
    // so `badge` and `rebuilds`, which the hooks write to, would be gone before `sw`.
    ~FoldSwitcher() override { sw->stop_all(); }
    // Keys with names in registry order, so a comparison also checks the order.
    std::vector<std::pair<std::string, std::string>> registry() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& k : sw->sources.keys()) out.emplace_back(k, sw->sources.find(k)->name);
        return out;
    }
    std::shared_ptr<AudioRouter> router = std::make_shared<AudioRouter>();
    std::shared_ptr<SoftcamOutput> camera = std::make_shared<SoftcamOutput>();
    std::unique_ptr<Switcher> sw;
    std::string badge;
    int rebuilds = 0;
};

// Takes one phone through its whole life in the registry: found, cut to Program, renamed, gone
// from the snapshot, and found again. The second phone is there to hold the selection.
TEST_F(FoldSwitcher, SourcesFollowTheSnapshotsAndAnEmptyOneClearsProgram) {
    const P a{"Phone A", "127.0.0.2", 8787, 8788}, b{"Phone B", "127.0.0.3", 8787, 8788};
    sw->on_discovered({a, b});
    EXPECT_EQ(registry(),
              (std::vector<std::pair<std::string, std::string>>{{a.key(), "Phone A"}, {b.key(), "Phone B"}}));
    // One rebuild for the snapshot, not one for each of the two sources added.
    EXPECT_EQ(rebuilds, 1);
    // Held to the end of the test, so the record can still be examined after its removal, and a
    // later record cannot get the same address in memory and pass for it.
    const PhoneSourcePtr first = sw->sources.find(a.key());

    sw->cut_key(a.key());
    // True with no connect finished, since posted steps are dropped here: the cut itself sets
    // Program, and the source's connection and audio queue already exist for the router.
    ASSERT_TRUE(sw->pgm_key->is(a.key()));
    EXPECT_EQ(badge, "PGM · Phone A");
    EXPECT_EQ(router->get_active(), first->conn->audio);

    // The same phone renamed: its record stays, with the new name on the badge.
    sw->on_discovered({{"Phone A2", "127.0.0.2", 8787, 8788}, b});
    EXPECT_EQ(sw->sources.find(a.key()), first);
    EXPECT_EQ(badge, "PGM · Phone A2");
    EXPECT_TRUE(sw->pgm_key->is(a.key()));

    // Selects the phone that is not on Program, so the empty snapshot has to clear Program and the
    // selection through two different sources.
    sw->select_source(b.key());
    sw->on_discovered({});
    EXPECT_TRUE(sw->sources.empty());
    EXPECT_EQ(sw->pgm_key->get(), "");
    EXPECT_EQ(sw->selected_key, "");
    EXPECT_EQ(badge, "PGM · none");
    EXPECT_EQ(router->get_active(), nullptr);
    // Shows that the removed source was also stopped, not just taken out of the registry.
    EXPECT_EQ(first->status.get(), "disconnected");

    // Reported again later, it comes back as a new, unconnected source.
    sw->on_discovered({a});
    ASSERT_TRUE(sw->sources.find(a.key()));
    EXPECT_NE(sw->sources.find(a.key()), first);
    EXPECT_FALSE(sw->sources.find(a.key())->connected);
}

// The arguments are the new sources, the sources available and an error text. The error is passed
// in the first three calls to show that either count, when above 0, wins over it: 2 and 5 give the
// "new" text, 0 and 2 the "available" one, and 0 and 0 let the error through. The general hint is
// left for when there is no error either.
TEST(ScanLan, CompletionTextIsTheFirstThatApplies) {
    const std::optional<std::string> err = "No phone found.";
    EXPECT_EQ(scan_completion_text(2, 5, err), "Found 2 new source(s)");
    EXPECT_EQ(scan_completion_text(0, 2, err), "2 source(s) available");
    EXPECT_EQ(scan_completion_text(0, 0, err), "No phone found.");
    EXPECT_EQ(scan_completion_text(0, 0, std::nullopt), "Nothing found — check Wi‑Fi / Serve to Vorodivor");
}

TEST(ScanLan, WithoutABrowserOrWithScanningOffItSaysSoAndProbesNothing) {
    std::vector<std::string> lines;
    std::vector<std::function<void()>> posted;
    SourceDiscoveryHooks h;
    // Steps are stored and never run, so an empty list at the end proves that none was handed
    // over.
    h.post_direct = [&](std::function<void()> step) { posted.push_back(std::move(step)); };
    h.status_line = [&](const std::string& t) { lines.push_back(t); };
    DiscoveryOptions o;
    o.beacon_address = "127.0.0.1";
    // To a socket bind, port 0 means any free port, so a fixed port already in use cannot disturb
    // the test.
    o.beacon_port = 0;
    o.mdns = false;
    o.scan = false;
    SourceDiscovery d(h, o);
    d.scan_lan();  // not started: no browser
    EXPECT_EQ(lines, std::vector<std::string>{NO_DISCOVERY_TEXT});
    // From here on there is a browser, although scanning is off, so the next scan_lan() gets past
    // the first check and must give the other text.
    d.start();
    EXPECT_EQ(lines.back(), "Listening for phones…");
    d.scan_lan();
    // Only the newest line is compared, because the list still holds the earlier ones.
    EXPECT_EQ(lines.back(), SCANNING_OFF_TEXT);
    EXPECT_TRUE(posted.empty());  // no scan ran, nothing to report later
    d.stop();
}

}  // namespace
}  // namespace qv
