// The control worker against scripted phones on loopback and against the
// project's phone simulator as a child process.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "testsupport/PhoneSimProcess.h"
#include "testsupport/TempDir.h"
#include "zt6s/ControlProtocol.h"
#include "zt6s/ControlWorker.h"
#include "zt6s/tests/TestPeers.h"

namespace qv {
namespace {

using namespace qv::test;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// A phone's control server that answers the connect's "state" at once and
// then holds every request until the test lets it answer: each request line
// is logged as it arrives, and allow(n) lets n more replies go. A reply
// echoes its request: {"ok": true, "echo": {...}}.
class GatedPhone {
public:
    // The script sends the hello and answers the first request without logging it, then loops: log
    // the line, wait for a turn, look for a second request, reply. It uses the log, the lock and
    // the flags from the server's side, so these must exist before _server is built.
    GatedPhone()
        : _server([this](TcpConnection& c, int) {
              send_text(c, "ZT6C\n");
              std::string line;
              if (!read_line(c, line)) return;
              send_text(c, "{\"ok\": true, \"phone\": \"gated\"}\n");
              while (read_line(c, line)) {
                  // Logged before the wait for a turn, so a test can see that a request has
                  // arrived and is being held. Logged after it, put_in_flight would wait for a
                  // line that could not come.
                  _requests.add(line);
                  // Ends the connection when no turn comes in time, so a test that forgets to
                  // allow a reply fails instead of hanging.
                  if (!_take_turn()) return;
                  // The worker sends the next request only after this reply:
                  // anything already waiting was sent alongside this one.
                  std::uint8_t b;
                  // MSG_PEEK leaves the byte in place for the next read_line, and MSG_DONTWAIT
                  // returns at once when nothing is there. A result of 1 therefore means that
                  // another request has already arrived.
                  if (::recv(c.native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT) == 1) _overlap = true;
                  // Parsing with exceptions off turns a malformed line into a discarded value
                  // instead of throwing inside the server's script.
                  json reply = {{"ok", true}, {"echo", json::parse(line, nullptr, false)}};
                  send_text(c, reply.dump() + "\n");
              }
          }) {}
    // Lets a script waiting for its turn go on before the server's teardown joins it.
    ~GatedPhone() { allow_all(); }

    // The client is given the video port and connects to the port one above it, so the server's
    // own port is handed out minus one.
    int video_port() const { return _server.port() - 1; }
    // Every request line after the connect's "state", as received.
    TextLog& requests() { return _requests; }
    // Turns add up, so they may be given before the requests they are meant for arrive.
    void allow(int n) {
        {
            std::lock_guard lk(_m);
            _allowed += n;
        }
        _cv.notify_all();
    }
    // Opens the gate for good: later requests pass without using up a turn. The destructor relies
    // on this to free a script that is still waiting.
    void allow_all() {
        {
            std::lock_guard lk(_m);
            _open = true;
        }
        _cv.notify_all();
    }
    // May be read while the script runs, since the flag is atomic.
    bool overlapped() const { return _overlap; }

private:
    // Waits until the gate is open or a turn is left, and uses up one turn unless the gate is
    // open. After allow(1) the first request passes and _allowed falls back to 0, so the second
    // waits. Returns false after 60 s without a turn.
    bool _take_turn() {
        std::unique_lock lk(_m);
        if (!_cv.wait_for(lk, 60s, [&] { return _open || _allowed > 0; })) return false;
        if (!_open) --_allowed;
        return true;
    }

    TextLog _requests;
    // Guards _allowed and _open, which the test changes while the script waits on them.
    std::mutex _m;
    std::condition_variable _cv;
    int _allowed = 0;
    bool _open = false;
    std::atomic<bool> _overlap{false};
    ScriptedServer _server;  // last: its thread ends before the members above go
};

// The default I/O time-out is long, so a request held by a gated phone stays in flight for the
// whole test. Tests about time-outs pass a short one.
ControlOptions quick(std::chrono::milliseconds io = 60s) {
    ControlOptions o;
    o.connect_timeout = 5s;
    o.io_timeout = io;
    return o;
}

// "name:v" of a request line, the form the tables below compare.
std::string name_and_v(const std::string& line) {
    // A line that is not JSON throws here and fails the test. For {"cmd": "af", "v": true} the
    // result is "af:true"; without a "v" it is the bare name.
    const json j = json::parse(line);
    std::string out = j["cmd"].get<std::string>();
    if (j.contains("v")) out += ":" + j["v"].dump();
    return out;
}
std::vector<std::string> names_and_vs(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(name_and_v(l));
    return out;
}

// Threads of this process that carry `name`.
int threads_named(const std::string& name) {
    int n = 0;
    // Linux lists each thread as a directory here, with its name in "comm". That name holds at
    // most 15 characters, so a longer `name` would never match and the count would stay 0.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // A thread may end between the listing and this open; the read then leaves an empty name,
        // which does not match.
        std::ifstream in(task.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        if (comm == name) ++n;
    }
    return n;
}

std::string current_thread_name() {
    // Zeroed, so the result is an empty string if the name cannot be read.
    char buf[32] = {};
    ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
    return buf;
}

// A reply handler that logs "tag: ok <reply>" or "tag: failed <message>".
ControlWorker::ReplyFn log_to(TextLog& log, std::string tag) {
    // The log is held by reference and must outlive the callback, which runs later on the worker's
    // thread. The tag is moved into the handler, so a temporary string is fine.
    return [&log, tag = std::move(tag)](const ControlResult& r) {
        log.add(tag + ": " + (r.ok ? "ok " + r.reply.dump() : "failed " + r.message));
    };
}

// Waits until everything queued so far has been carried out (first for
// room, when the queue is at its bound).
bool drained(ControlWorker& worker) {
    if (!eventually([&] { return worker.pending() == 0; })) return false;
    // Shared with the job, because this function may give up waiting and return while the job has
    // yet to run.
    auto done = std::make_shared<Signal>();
    // An empty queue does not mean the work is done, as the last item may still be running. Work
    // runs in queue order, so this job can run only after that item.
    if (worker.run([done] { done->raise(); }) != QueueOutcome::queued) return false;
    return done->wait();
}

// Declared after whatever a worker's callbacks touch: on leaving the test
// (by any path) it ends the work in hand and waits until the work queued
// before is done, so no callback runs into a local that is gone.
struct WorkerGuard {
    std::shared_ptr<ControlWorker> worker;
    // The order matters: if the client were closed first, the item in hand would fail and the
    // worker could start the next pending one, whose callback would then run during the teardown.
    ~WorkerGuard() {
        worker->cancel_pending();
        worker->client()->close();
        EXPECT_TRUE(drained(*worker));
    }
};

// A worker on a client connected to a gated phone. Its callbacks log to
// `replies`, which outlives the worker thread: the destructor ends the work
// in hand and waits until the thread has let the worker go.
struct Rig {
    TextLog replies;
    GatedPhone phone;
    std::shared_ptr<ControlClient> client;
    std::shared_ptr<ControlWorker> worker;

    // The bound on pending work, the I/O time-out and the thread name are parameters, so a test
    // can make a small queue without building its own phone and client.
    explicit Rig(std::size_t max_pending = 256, std::chrono::milliseconds io = 60s,
                 std::string thread_name = "ZT6C-worker")
        : client(std::make_shared<ControlClient>(quick(io))),
          worker(ControlWorker::create(client, std::move(thread_name), max_pending)) {
        // Connects on the test's thread and not as a job, so the worker's queue and counters start
        // at zero. A constructor cannot use ASSERT, which returns from the function, so a failed
        // connect is only reported here.
        const NetResult c = client->connect("127.0.0.1", phone.video_port());
        EXPECT_TRUE(c.ok) << c.message;
    }
    ~Rig() {
        // A weak pointer watches the worker without keeping it alive; a shared one would make the
        // wait below fail.
        const std::weak_ptr<ControlWorker> left = worker;
        worker->cancel_pending();
        client->close();
        // Frees the phone's script too, which may still hold a request whose client has just
        // closed.
        phone.allow_all();
        // Drops the rig's own reference. From here only the busy thread can still hold the worker,
        // and `left` expires when that thread lets go.
        worker.reset();
        EXPECT_TRUE(eventually([&] { return left.expired(); })) << "the worker thread never ended";
    }
    // Pushes a command and waits until the phone holds it unanswered.
    void put_in_flight(const std::string& name, ojson args = ojson::object()) {
        // Counted before the push, so the helper also works when the phone has already logged
        // other requests.
        const std::size_t before = phone.requests().texts().size();
        // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop the test as well.
        ASSERT_EQ(worker->request(name, std::move(args), RequestKind::command, log_to(replies, name)),
                  QueueOutcome::queued);
        // Once the phone has logged the request, the worker has taken it from the queue, and it no
        // longer counts in pending().
        ASSERT_TRUE(phone.requests().wait_count(before + 1));
    }
};

TEST(ControlWorker, PushesReturnAtOnceWhileThePhoneIsStalled) {
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(rig.put_in_flight("zoom_in"));
    // Everything the app pushes while the phone sits on that request: a
    // push that waited on the network would wait out the 60 s time-out.
    auto pushing = std::async(std::launch::async, [&] {
        std::vector<QueueOutcome> outcomes;
        for (int i = 0; i < 20; ++i)
            outcomes.push_back(rig.worker->request("set_iso", {{"v", 100 + i}}, RequestKind::command,
                                                   log_to(rig.replies, "set_iso")));
        outcomes.push_back(
            rig.worker->request("set_zoom", {{"v", 2.0}}, RequestKind::latest, log_to(rig.replies, "zoom")));
        outcomes.push_back(rig.worker->request("state", {}, RequestKind::refresh, log_to(rig.replies, "st")));
        outcomes.push_back(rig.worker->run([&] { rig.replies.add("job"); }));
        rig.client->state();  // what the UI reads meanwhile does not wait either
        rig.client->is_connected();
        return outcomes;
    });
    // Ten seconds leave room for a slow machine but stay well below the 60 s after which a push
    // blocked on the network would come free.
    ASSERT_EQ(pushing.wait_for(10s), std::future_status::ready) << "a push waited on the stalled phone";
    for (QueueOutcome o : pushing.get()) EXPECT_EQ(o, QueueOutcome::queued);
    // 20 set_iso commands, one set_zoom, one state and one job make 23. The zoom_in held by the
    // phone is in flight and not counted.
    EXPECT_EQ(rig.worker->pending(), 23u);
    EXPECT_TRUE(rig.replies.texts().empty());

    // Stopping the source: the pending work goes, the request in flight
    // fails at once.
    rig.worker->cancel_pending();
    // Closing comes after cancelling, or the worker could go on to the next pending item once
    // zoom_in has failed.
    rig.client->close();
    EXPECT_EQ(rig.replies.wait_for_prefix("zoom_in: "), "zoom_in: failed control closed");
    ASSERT_TRUE(drained(*rig.worker));
    // This single entry also shows that cancelled requests get no callback, not even one that
    // reports a failure.
    EXPECT_EQ(rig.replies.texts(), std::vector<std::string>{"zoom_in: failed control closed"});
    EXPECT_EQ(rig.worker->counters().cancelled, 23u);
    EXPECT_EQ(rig.phone.requests().texts(), std::vector<std::string>{"{\"cmd\": \"zoom_in\"}"});
}

TEST(ControlWorker, RequestsReachTheWireOneAtATimeInQueueOrder) {
    Rig rig;
    TextLog& order = rig.replies;
    // Pushes a request whose callback checks that the reply echoes the same name and value. Name
    // and arguments are copied into the callback, because it runs after this call has returned.
    const auto push = [&](const std::string& name, ojson args, RequestKind kind) {
        EXPECT_EQ(rig.worker->request(name, args, kind,
                                      [&order, name, args](const ControlResult& r) {
                                          // each reply is the echo of its own request
                                          EXPECT_TRUE(r.ok) << r.message;
                                          EXPECT_EQ(r.reply["echo"]["cmd"], name);
                                          if (args.contains("v")) {
                                              EXPECT_EQ(r.reply["echo"]["v"], args["v"]);
                                          }
                                          order.add(name);
                                      }),
                  QueueOutcome::queued);
    };
    // Six requests of the three kinds with two jobs between them, so jobs must keep their place
    // among requests. The two set_zoom commands must both be sent.
    push("set_zoom", {{"v", 1.5}}, RequestKind::command);
    EXPECT_EQ(rig.worker->run([&] { order.add("job A"); }), QueueOutcome::queued);
    push("set_iso", {{"v", 400}}, RequestKind::latest);
    push("state", {}, RequestKind::refresh);
    push("camera", {{"v", "FRONT"}}, RequestKind::command);
    EXPECT_EQ(rig.worker->run([&] { order.add("job B"); }), QueueOutcome::queued);
    push("torch", {{"v", true}}, RequestKind::command);
    push("set_zoom", {{"v", 2.5}}, RequestKind::command);

    // One reply at a time, each let go only once its request is the one in flight.
    for (std::size_t answered = 0; answered < 6; ++answered) {
        ASSERT_TRUE(rig.phone.requests().wait_count(answered + 1));
        rig.phone.allow(1);
    }
    // Six replies and two jobs make eight entries.
    ASSERT_TRUE(order.wait_count(8));
    EXPECT_EQ(order.texts(), (std::vector<std::string>{"set_zoom", "job A", "set_iso", "state", "camera",
                                                       "job B", "torch", "set_zoom"}));
    EXPECT_EQ(rig.phone.requests().texts(),
              (std::vector<std::string>{
                  "{\"cmd\": \"set_zoom\", \"v\": 1.5}", "{\"cmd\": \"set_iso\", \"v\": 400}",
                  "{\"cmd\": \"state\"}", "{\"cmd\": \"camera\", \"v\": \"FRONT\"}",
                  "{\"cmd\": \"torch\", \"v\": true}", "{\"cmd\": \"set_zoom\", \"v\": 2.5}"}));
    EXPECT_FALSE(rig.phone.overlapped()) << "a request went out before the reply to the one before";
}

TEST(ControlWorker, FiftySliderValuesBehindAStalledRequestLeaveOnlyTheLast) {
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(rig.put_in_flight("zoom_in"));
    std::vector<QueueOutcome> outcomes;
    // The values run from 1.0 to 1.0 + 0.125 * 49 = 7.125. Steps of an eighth are exact in binary,
    // so the expected text needs no rounding digits.
    for (int i = 0; i < 50; ++i)
        outcomes.push_back(rig.worker->request("set_zoom", {{"v", 1.0 + 0.125 * i}}, RequestKind::latest,
                                               log_to(rig.replies, "set_zoom " + std::to_string(i))));
    EXPECT_EQ(outcomes.front(), QueueOutcome::queued);
    // The first push finds nothing to replace and is queued; the other 49 each take the place of
    // the one before.
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), QueueOutcome::merged), 49);
    EXPECT_EQ(rig.worker->pending(), 1u);
    EXPECT_EQ(rig.worker->counters().merged, 49u);

    rig.phone.allow_all();
    // An empty string from wait_for_prefix means that no such entry came.
    ASSERT_NE(rig.replies.wait_for_prefix("set_zoom 49: "), "");
    ASSERT_TRUE(drained(*rig.worker));
    EXPECT_EQ(rig.phone.requests().texts(),
              (std::vector<std::string>{"{\"cmd\": \"zoom_in\"}", "{\"cmd\": \"set_zoom\", \"v\": 7.125}"}));
    // The replaced callbacks were never called; the last one has the reply.
    const auto replies = rig.replies.texts();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].rfind("zoom_in: ok", 0), 0u);
    // Written with dump() and not as a literal, so quoting, number format and key order match the
    // logged reply.
    EXPECT_EQ(replies[1], "set_zoom 49: ok " +
                              json({{"echo", {{"cmd", "set_zoom"}, {"v", 7.125}}}, {"ok", true}}).dump());
}

TEST(ControlWorker, QueueRulesByKind) {
    using K = RequestKind;
    struct Push {
        std::string name;
        K kind;
    };
    struct Row {
        const char* what;
        std::optional<std::string> in_flight;  // pushed first (v 0) and held by the phone
        std::vector<Push> pending;             // then these, v 1, 2, ...
        Push probe;                            // then this one, v 9
        QueueOutcome outcome;
        std::vector<std::string> wire;  // what the phone receives in the end
    };
    // The values tell the pushes apart on the wire. In the merging row set_zoom 1 and torch 2 wait
    // behind zoom_in 0; the probe, set_zoom 9, takes the first one's place, so the phone gets 0,
    // 9, 2 and not 0, 2, 9.
    const std::vector<Row> rows{
        {"refresh alone", {}, {}, {"state", K::refresh}, QueueOutcome::queued, {"state:9"}},
        {"refresh while the same is in flight",
         "state",
         {},
         {"state", K::refresh},
         QueueOutcome::skipped,
         {"state:0"}},
        {"refresh while the same is pending",
         "zoom_in",
         {{"state", K::refresh}},
         {"state", K::refresh},
         QueueOutcome::skipped,
         {"zoom_in:0", "state:1"}},
        {"refresh while a command of the name is pending",
         "zoom_in",
         {{"state", K::command}},
         {"state", K::refresh},
         QueueOutcome::skipped,
         {"zoom_in:0", "state:1"}},
        {"refresh while another name is pending",
         "zoom_in",
         {{"set_zoom", K::latest}},
         {"state", K::refresh},
         QueueOutcome::queued,
         {"zoom_in:0", "set_zoom:1", "state:9"}},
        {"latest alone", {}, {}, {"set_zoom", K::latest}, QueueOutcome::queued, {"set_zoom:9"}},
        {"latest replaces the pending one in its place",
         "zoom_in",
         {{"set_zoom", K::latest}, {"torch", K::command}},
         {"set_zoom", K::latest},
         QueueOutcome::merged,
         {"zoom_in:0", "set_zoom:9", "torch:2"}},
        {"latest leaves the one in flight alone",
         "set_zoom",
         {},
         {"set_zoom", K::latest},
         QueueOutcome::queued,
         {"set_zoom:0", "set_zoom:9"}},
        {"latest never replaces a command",
         "zoom_in",
         {{"set_zoom", K::command}},
         {"set_zoom", K::latest},
         QueueOutcome::queued,
         {"zoom_in:0", "set_zoom:1", "set_zoom:9"}},
        {"latest never replaces a refresh",
         "zoom_in",
         {{"state", K::refresh}},
         {"state", K::latest},
         QueueOutcome::queued,
         {"zoom_in:0", "state:1", "state:9"}},
        {"command behind a pending latest of its name",
         "zoom_in",
         {{"set_zoom", K::latest}},
         {"set_zoom", K::command},
         QueueOutcome::queued,
         {"zoom_in:0", "set_zoom:1", "set_zoom:9"}},
        {"command behind the same command",
         "zoom_in",
         {{"zoom_in", K::command}},
         {"zoom_in", K::command},
         QueueOutcome::queued,
         {"zoom_in:0", "zoom_in:1", "zoom_in:9"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new rig for each row, so counters, logs and queue start empty.
        Rig rig;
        // Rows without a request in flight leave the worker idle, and the probe may go out at
        // once. The pending rows need the held request, or their items could be sent before the
        // probe is pushed.
        if (row.in_flight) {
            ASSERT_NO_FATAL_FAILURE(rig.put_in_flight(*row.in_flight, {{"v", 0}}));
        }
        for (std::size_t i = 0; i < row.pending.size(); ++i)
            ASSERT_EQ(rig.worker->request(row.pending[i].name, {{"v", i + 1}}, row.pending[i].kind,
                                          log_to(rig.replies, "pending " + std::to_string(i + 1))),
                      QueueOutcome::queued);
        EXPECT_EQ(
            rig.worker->request(row.probe.name, {{"v", 9}}, row.probe.kind, log_to(rig.replies, "probe")),
            row.outcome);
        // The counters must agree with the outcome the push returned: a merge or a skip adds one
        // to its own counter, a plain queueing adds to neither.
        const auto c = rig.worker->counters();
        EXPECT_EQ(c.merged, row.outcome == QueueOutcome::merged ? 1u : 0u);
        EXPECT_EQ(c.skipped, row.outcome == QueueOutcome::skipped ? 1u : 0u);

        rig.phone.allow_all();
        ASSERT_TRUE(drained(*rig.worker));
        // Compared after the queue has drained, so a request that should not have been sent would
        // show up here as an extra entry.
        EXPECT_EQ(names_and_vs(rig.phone.requests().texts()), row.wire);
        // The probe's callback is called exactly when it was queued or took a place.
        const std::size_t probe_replies = rig.replies.wait_for_prefix("probe: ", 0ms).empty() ? 0 : 1;
        EXPECT_EQ(probe_replies, row.outcome == QueueOutcome::skipped ? 0u : 1u);
    }
}

TEST(ControlWorker, AtTheBoundNothingMoreIsQueuedButMergesAndSkipsStillWork) {
    // The bound of 4 counts pending work only: the zoom_in in flight takes no place, so four more
    // items fit behind it.
    Rig rig(4);
    ASSERT_NO_FATAL_FAILURE(rig.put_in_flight("zoom_in", {{"v", 0}}));
    ASSERT_EQ(rig.worker->request("set_zoom", {{"v", 1}}, RequestKind::latest, log_to(rig.replies, "zoom 1")),
              QueueOutcome::queued);
    // With the set_zoom above, these three commands fill the queue.
    for (int v = 2; v <= 4; ++v)
        ASSERT_EQ(
            rig.worker->request("set_iso", {{"v", v}}, RequestKind::command, log_to(rig.replies, "iso")),
            QueueOutcome::queued);
    ASSERT_EQ(rig.worker->pending(), 4u);

    // The refused job would set this through a reference, so it is read only after the worker has
    // drained.
    bool refused_job_ran = false;
    EXPECT_EQ(rig.worker->request("torch", {{"v", 5}}, RequestKind::command, log_to(rig.replies, "refused")),
              QueueOutcome::full);
    EXPECT_EQ(rig.worker->run([&] { refused_job_ran = true; }), QueueOutcome::full);
    EXPECT_EQ(rig.worker->request("af", {{"v", 6}}, RequestKind::latest, log_to(rig.replies, "refused")),
              QueueOutcome::full);
    EXPECT_EQ(rig.worker->request("state", {{"v", 7}}, RequestKind::refresh, log_to(rig.replies, "refused")),
              QueueOutcome::full);
    // A merge needs no free place, because it replaces the set_zoom already waiting.
    EXPECT_EQ(rig.worker->request("set_zoom", {{"v", 9}}, RequestKind::latest, log_to(rig.replies, "zoom 9")),
              QueueOutcome::merged);
    EXPECT_EQ(
        rig.worker->request("set_iso", {{"v", 8}}, RequestKind::refresh, log_to(rig.replies, "refused")),
        QueueOutcome::skipped);
    EXPECT_EQ(rig.worker->pending(), 4u);
    const auto c = rig.worker->counters();
    // The torch command, the job, af and state were refused. Merged and skipped pushes are counted
    // apart from these.
    EXPECT_EQ(c.refused, 4u);
    EXPECT_EQ(c.merged, 1u);
    EXPECT_EQ(c.skipped, 1u);

    rig.phone.allow_all();
    ASSERT_TRUE(drained(*rig.worker));
    EXPECT_EQ(names_and_vs(rig.phone.requests().texts()),
              (std::vector<std::string>{"zoom_in:0", "set_zoom:9", "set_iso:2", "set_iso:3", "set_iso:4"}));
    // Refused and skipped pushes share this tag, so one look shows that none of their callbacks
    // ran.
    EXPECT_EQ(rig.replies.wait_for_prefix("refused", 0ms), "");
    EXPECT_FALSE(refused_job_ran);
    // The replaced request's callback went with it; the reply belongs to "zoom 9".
    EXPECT_EQ(rig.replies.wait_for_prefix("zoom 1", 0ms), "");
    EXPECT_NE(rig.replies.wait_for_prefix("zoom 9", 0ms), "");
    // With room again, pushes are queued again.
    EXPECT_EQ(rig.worker->request("torch", {{"v", 10}}, RequestKind::command), QueueOutcome::queued);
}

TEST(ControlWorker, CommandsAreNeverMergedUpToTheDefaultBound) {
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(rig.put_in_flight("zoom_in", {{"v", 0}}));
    // The 256 commands have the same name and still fill 256 places. The zoom_in with v 0 is held
    // by the phone and takes none of them.
    for (int i = 1; i <= 256; ++i)
        ASSERT_EQ(rig.worker->request("zoom_in", {{"v", i}}, RequestKind::command), QueueOutcome::queued)
            << i;
    EXPECT_EQ(rig.worker->request("zoom_in", {{"v", 257}}, RequestKind::command), QueueOutcome::full);
    rig.phone.allow_all();
    ASSERT_TRUE(drained(*rig.worker));
    std::vector<std::string> want;
    // 257 lines in all: the one in flight and the 256 behind it. The refused 257 must not appear.
    for (int i = 0; i <= 256; ++i) want.push_back("zoom_in:" + std::to_string(i));
    EXPECT_EQ(names_and_vs(rig.phone.requests().texts()), want);
    EXPECT_EQ(rig.worker->counters().merged, 0u);
}

TEST(ControlWorker, CancelPendingDropsPendingWorkAndItsCallbacks) {
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(rig.put_in_flight("zoom_in"));
    bool job_ran = false;
    // One command, one latest and one job, so the cancel is tried on different sorts of work.
    rig.worker->request("set_iso", {{"v", 800}}, RequestKind::command, log_to(rig.replies, "set_iso"));
    rig.worker->request("set_zoom", {{"v", 2.0}}, RequestKind::latest, log_to(rig.replies, "set_zoom"));
    rig.worker->run([&] { job_ran = true; });
    rig.worker->cancel_pending();
    EXPECT_EQ(rig.worker->pending(), 0u);
    EXPECT_EQ(rig.worker->counters().cancelled, 3u);

    // Opened after the cancel, so zoom_in could not finish early and let the worker start on the
    // work to be dropped.
    rig.phone.allow_all();
    EXPECT_NE(rig.replies.wait_for_prefix("zoom_in: ok"), "") << "the request in flight finishes";
    // Shows that cancelling does not stop the worker, and also marks the end: once af is answered,
    // earlier work would have reached the phone.
    rig.worker->request("af", {{"v", true}}, RequestKind::command, log_to(rig.replies, "af"));
    ASSERT_NE(rig.replies.wait_for_prefix("af: ok"), "");
    // Had the dropped requests gone out, they would have come before "af".
    EXPECT_EQ(names_and_vs(rig.phone.requests().texts()), (std::vector<std::string>{"zoom_in", "af:true"}));
    EXPECT_EQ(rig.replies.texts().size(), 2u);
    EXPECT_FALSE(job_ran);
}

TEST(ControlWorker, CallbacksMayPushAgainAndExceptionsDoNotEndTheWorker) {
    Rig rig;
    rig.phone.allow_all();
    TextLog& log = rig.replies;
    // A second reference for the callbacks below. It is declared after the rig and so released
    // before the rig's destructor waits for the worker to go.
    std::shared_ptr<ControlWorker> worker = rig.worker;

    // A reply handler that queues the next request, ten deep.
    std::function<void(int)> zoom_chain = [&](int i) {
        // From the second link on, this push is made on the worker's own thread, inside a
        // callback. Calling back with a plain mutex held on the queue would deadlock here.
        worker->request("set_zoom", {{"v", 1.0 + i}}, RequestKind::command, [&, i](const ControlResult& r) {
            log.add("zoom " + std::to_string(i) + (r.ok ? " ok" : " failed"));
            if (i < 9) zoom_chain(i + 1);
        });
    };
    zoom_chain(0);
    ASSERT_TRUE(log.wait_for_times("zoom 9 ok", 1));
    // The poll's reply handler queues the next poll: the one that just
    // answered is no longer in flight, so that push is not skipped.
    std::function<void(int)> poll_chain = [&](int i) {
        const QueueOutcome o =
            worker->request("state", {}, RequestKind::refresh, [&, i](const ControlResult&) {
                if (i < 4) poll_chain(i + 1);
            });
        // The reply may come before this line runs, so "poll 1" can be logged ahead of "poll 0".
        // That is why the checks below look for each text and not for an order.
        log.add("poll " + std::to_string(i) + (o == QueueOutcome::queued ? " queued" : " not queued"));
    };
    poll_chain(0);
    // Ten zoom replies and five poll pushes.
    ASSERT_TRUE(log.wait_count(10 + 5));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(log.wait_for_times("poll " + std::to_string(i) + " queued", 1, 0ms));
    // A job that pushes a job.
    worker->run([&] { worker->run([&] { log.add("inner job"); }); });
    ASSERT_NE(log.wait_for_prefix("inner job"), "");

    worker->run([] { throw std::runtime_error("job failed"); });
    worker->request("torch", {{"v", true}}, RequestKind::command,
                    [](const ControlResult&) { throw std::runtime_error("callback failed"); });
    // An int is no std::exception, so a handler for that type alone would let it end the thread,
    // and with it the process.
    worker->run([] { throw 42; });
    worker->request("af", {{"v", true}}, RequestKind::command, log_to(log, "after"));
    EXPECT_EQ(log.wait_for_prefix("after: "), "after: ok {\"echo\":{\"cmd\":\"af\",\"v\":true},\"ok\":true}");
    // Two jobs and one reply handler threw. The "after" request was queued behind them, so the
    // three have been counted by now.
    EXPECT_EQ(worker->counters().exceptions, 3u);
}

TEST(ControlWorker, TheThreadEndsWhenIdleAndStartsAgainOnTheNextPush) {
    // Fourteen characters, within the 15 that Linux keeps of a thread name. The rigs use other
    // names, so their threads are not counted here.
    const std::string name = "ZT6C-idle-test";
    auto client = std::make_shared<ControlClient>();  // never connected: requests answer at once
    auto worker = ControlWorker::create(client, name);
    EXPECT_EQ(threads_named(name), 0) << "an idle worker holds no thread";

    // The first round starts a thread and sees it end; the second shows that the next push starts
    // one again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Shared with the jobs, so it goes only when the last of them has.
        struct Round {
            Signal started, go_on;
            std::mutex m;
            std::set<std::thread::id> ran_on;
            std::vector<std::string> names;
            TextLog done;
            // Called on the worker's thread, from jobs and from the reply handler, to record which
            // thread ran them and under what name.
            void note() {
                std::lock_guard lk(m);
                ran_on.insert(std::this_thread::get_id());
                names.push_back(current_thread_name());
            }
        };
        auto r = std::make_shared<Round>();
        // Holds the thread until go_on is raised. Without this, the worker could fall idle between
        // two pushes and the work could be spread over several threads.
        worker->run([r] {
            r->note();
            r->started.raise();
            r->go_on.wait();
        });
        ASSERT_TRUE(r->started.wait());
        for (int i = 0; i < 5; ++i) worker->run([r] { r->note(); });
        worker->request("state", {}, RequestKind::refresh, [r](const ControlResult& result) {
            r->note();
            r->done.add(result.reply.dump());
        });
        // Six more items are waiting behind the held job, and there must still be just one thread.
        EXPECT_EQ(threads_named(name), 1);
        r->go_on.raise();
        // The reply handler comes last in the queue and calls note() before it adds to `done`, so
        // the records are complete after this wait.
        ASSERT_TRUE(r->done.wait_count(1));
        EXPECT_EQ(r->done.texts()[0], "{\"error\":\"not connected\",\"ok\":false}");
        {
            std::lock_guard lk(r->m);
            EXPECT_EQ(r->ran_on.size(), 1u) << "all the work of one busy spell on one thread";
            // The holding job, five short jobs and the reply handler make seven notes.
            EXPECT_EQ(r->names, std::vector<std::string>(7, name));
        }
        // The thread ends some time after its last item, so this is waited for and not read once.
        EXPECT_TRUE(eventually([&] { return threads_named(name) == 0; }))
            << "the thread did not end when idle";
    }
}

TEST(ControlWorker, DroppingTheLastReferenceWhileBusyIsSafe) {
    TextLog replies;
    GatedPhone phone;
    auto client = std::make_shared<ControlClient>(quick());
    ASSERT_TRUE(client->connect("127.0.0.1", phone.video_port()).ok);
    auto worker = ControlWorker::create(client, "ZT6C-drop-test");
    worker->request("zoom_in", {}, RequestKind::command, log_to(replies, "zoom_in"));
    worker->request("set_iso", {{"v", 400}}, RequestKind::command, log_to(replies, "set_iso"));
    // Makes sure the worker is in the middle of zoom_in before its last outside reference is
    // dropped.
    ASSERT_TRUE(phone.requests().wait_count(1));
    const std::weak_ptr<ControlWorker> left = worker;
    // The test no longer holds the worker. Only its own thread can keep it alive until zoom_in and
    // set_iso are done.
    worker.reset();
    EXPECT_FALSE(left.expired()) << "the busy thread holds the worker";

    phone.allow_all();  // work already queued still runs
    ASSERT_TRUE(replies.wait_count(2));
    EXPECT_EQ(replies.texts()[1].rfind("set_iso: ok", 0), 0u);
    EXPECT_TRUE(eventually([&] { return left.expired(); }));
    EXPECT_TRUE(eventually([&] { return threads_named("ZT6C-drop-test") == 0; }));
    // The remaining reference is the test's own `client`.
    EXPECT_EQ(client.use_count(), 1) << "the worker let its client go";
}

TEST(ControlWorker, CloseEndsAConnectRunningAsAJobAndTheRequestsBehindIt) {
    Signal accepted;
    ScriptedServer phone([&](TcpConnection& c, int) {
        // Raised as soon as the connection is accepted, the point from which the client waits for
        // a hello that does not come.
        accepted.raise();
        hold_until_closed(c);  // never says hello
    });
    TextLog log;
    auto client = std::make_shared<ControlClient>(quick());
    auto worker = ControlWorker::create(client);
    WorkerGuard guard{worker};
    worker->run([&] {
        // The client adds one to the port it is given, so the scripted server's port is passed
        // minus one.
        const NetResult r = client->connect("127.0.0.1", phone.port() - 1);
        log.add(r.ok ? "connected" : "connect failed: " + r.message);
    });
    worker->request("request_keyframe", {}, RequestKind::latest, log_to(log, "keyframe"));
    // Without this wait, close() could come before the job had started to connect, and the test
    // would not reach a connect in progress.
    ASSERT_TRUE(accepted.wait());
    // Nothing is cancelled here, so the keyframe request behind the connect still runs and gets
    // its answer.
    client->close();  // what the UI thread does when the source stops
    ASSERT_TRUE(log.wait_count(2));
    // "ok" in the log means that a reply object was delivered, not that the request succeeded:
    // without a connection the client itself answers with "ok": false.
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"connect failed: control closed",
                                        "keyframe: ok {\"error\":\"not connected\",\"ok\":false}"}));
}

class WorkerOnPhoneSim : public ::testing::Test {
protected:
    void SetUp() override {
        if (PhoneSimProcess::default_path().empty()) GTEST_SKIP() << "phone simulator not built";
    }
    // The small, slow picture without sound keeps the simulator's own work low, as these tests are
    // about the control channel. A test's own arguments come last.
    static std::vector<std::string> sim_args(std::vector<std::string> more) {
        std::vector<std::string> a{"--no-beacon", "--quiet", "--width", "160",       "--height",
                                   "120",         "--fps",   "10",      "--no-audio"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    // Reads one JSON value per line in the order written. A file that cannot be opened gives an
    // empty list, and a half-written line throws.
    static std::vector<json> read_log(const std::filesystem::path& path) {
        std::vector<json> entries;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) entries.push_back(json::parse(line));
        return entries;
    }
};

TEST_F(WorkerOnPhoneSim, TheStreamTestTheConnectAndRequestsRunInTurn) {
    TempDir dir("qv-worker");
    const auto log_path = dir.path() / "requests.jsonl";
    PhoneSimProcess sim("127.0.0.6", sim_args({"--name", "worker sim", "--log", log_path.string()}));
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    TextLog log;
    auto client = std::make_shared<ControlClient>(quick(5s));
    auto worker = ControlWorker::create(client);
    WorkerGuard guard{worker};
    worker->run([&] {
        // The stream-port test a source makes before it connects.
        auto c = TcpConnection::connect("127.0.0.6", sim.stream_port(), 5s);
        std::string magic;
        if (c.ok) {
            c.connection.set_read_timeout(5s);
            std::uint8_t b[4];
            std::size_t got = 0;
            // TCP may deliver the four bytes in pieces, so each pass asks for the rest: after 1
            // byte, for 3 more at b + 1. An error or the end of the stream leaves a short magic,
            // which the expected log then shows.
            while (got < 4) {
                const RecvResult r = c.connection.recv_some({b + got, 4 - got});
                if (!r.ok()) break;
                got += r.size;
            }
            magic.assign(b, b + got);
        }
        log.add("stream " + magic);
    });
    worker->run([&] {
        const NetResult r = client->connect("127.0.0.6", sim.stream_port());
        log.add(r.ok ? "connected" : "connect failed: " + r.message);
    });
    // Pushed without waiting for the connect. Queue order alone makes sure that the client is
    // connected when these three run.
    worker->request("set_zoom", {{"v", 2.5}}, RequestKind::latest, log_to(log, "set_zoom"));
    worker->request("request_keyframe", {}, RequestKind::latest, log_to(log, "keyframe"));
    worker->request("state", {}, RequestKind::refresh, [&](const ControlResult& r) {
        log.add("state " +
                (r.ok ? r.reply["device_name"].get<std::string>() + " zoom " + r.reply["zoom"].dump()
                      : r.message));
    });
    // Two jobs and three replies make five entries.
    ASSERT_TRUE(log.wait_count(5));
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"stream ZT6S", "connected", "set_zoom: ok {\"ok\":true,\"zoom\":2.5}",
                                        "keyframe: ok {\"ok\":true}", "state worker sim zoom 2.5"}));
    // The first "state" in the phone's log was sent by the connect itself and the last by the
    // refresh push. The stream test sends no request, so it leaves no line.
    std::vector<std::string> lines;
    for (const json& e : read_log(log_path)) lines.push_back(e["line"]);
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"cmd\": \"state\"}", "{\"cmd\": \"set_zoom\", \"v\": 2.5}",
                                               "{\"cmd\": \"request_keyframe\"}", "{\"cmd\": \"state\"}"}));
}

TEST_F(WorkerOnPhoneSim, BehindAConnectOnAStalledPhoneOnlyTheLastSliderValueIsSent) {
    TempDir dir("qv-worker");
    const auto log_path = dir.path() / "requests.jsonl";
    PhoneSimProcess sim("127.0.0.7", sim_args({"--stall-control-seconds", "1", "--log", log_path.string()}));
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    TextLog log;
    auto client = std::make_shared<ControlClient>(quick(10s));  // outwaits the stall
    auto worker = ControlWorker::create(client);
    WorkerGuard guard{worker};
    worker->run([&] {
        const NetResult r = client->connect("127.0.0.7", sim.stream_port());
        log.add(r.ok ? "connected" : "connect failed: " + r.message);
    });
    // Zero pending means that the worker has taken the connect in hand. Otherwise the connect
    // would still count, and pending() below could be 2.
    ASSERT_TRUE(eventually([&] { return worker->pending() == 0; })) << "the connect never started";
    int merged = 0;
    // Each push adds 1 if it was merged. The loop has to end while the phone still stalls; after
    // that the worker could send a value before the next one replaced it.
    for (int i = 0; i < 50; ++i)
        merged += worker->request("set_zoom", {{"v", 1.0 + 0.125 * i}}, RequestKind::latest,
                                  log_to(log, "set_zoom " + std::to_string(i))) == QueueOutcome::merged;
    EXPECT_EQ(merged, 49);
    EXPECT_EQ(worker->pending(), 1u);

    ASSERT_TRUE(log.wait_count(2));
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"connected", "set_zoom 49: ok {\"ok\":true,\"zoom\":7.125}"}));
    // The connect's "state" was held for the stall, and the set_zoom came after it had ended. The
    // 48 or so values in between must leave no line.
    const std::vector<json> entries = read_log(log_path);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["line"], "{\"cmd\": \"state\"}");
    EXPECT_EQ(entries[0]["held"], true);
    EXPECT_EQ(entries[1]["line"], "{\"cmd\": \"set_zoom\", \"v\": 7.125}");
    EXPECT_EQ(entries[1]["held"], false);
}

TEST_F(WorkerOnPhoneSim, AfterAStallLaterRequestsGetTheirOwnReplies) {
    TempDir dir("qv-worker");
    const auto log_path = dir.path() / "requests.jsonl";
    PhoneSimProcess sim("127.0.0.8", sim_args({"--stall-control-seconds", "2", "--log", log_path.string()}));
    ASSERT_TRUE(sim.wait_ready()) << sim.err();
    TextLog log;
    // A 250 ms time-out against a 2 s stall, so the connect and the first requests behind it give
    // up long before the phone answers.
    auto client = std::make_shared<ControlClient>(quick(250ms));
    auto worker = ControlWorker::create(client);
    worker->run([&] {
        const NetResult r = client->connect("127.0.0.8", sim.stream_port());
        log.add(r.ok ? "connected" : "connect failed: " + r.message);
    });
    worker->request("set_zoom", {{"v", 2.0}}, RequestKind::command, log_to(log, "set_zoom 2.0"));
    worker->request("set_iso", {{"v", 800}}, RequestKind::command, log_to(log, "set_iso"));
    // Then a value tried again after each time-out, each try with a value of
    // its own, until one is answered: by its own reply, never a late one.
    std::mutex m;
    std::vector<double> tried;
    std::function<void(int)> attempt = [&](int k) {
        // 3.0, 3.125, 3.25 and so on: exact in binary and different for each try, so the value in
        // a reply tells which try it answers.
        const double v = 3.0 + 0.125 * k;
        {
            std::lock_guard lk(m);
            tried.push_back(v);
        }
        worker->request("set_zoom", {{"v", v}}, RequestKind::command, [&, k, v](const ControlResult& r) {
            // Tries again only after a time-out; another error is logged at once. At most 41 tries
            // of 250 ms take about 10 s, longer than the stall but less than the 30 s the test
            // waits.
            if (!r.ok && r.message == "timed out" && k < 40) return attempt(k + 1);
            log.add(r.ok ? "answered " + r.reply.dump() + " for " + format_double(v)
                         : "gave up: " + r.message);
        });
    };
    WorkerGuard guard{worker};  // after all that the callbacks use
    attempt(0);

    // The connect, the two commands and the end of the retries make four entries; tries that timed
    // out log nothing.
    ASSERT_TRUE(log.wait_count(4, 30s));
    const auto texts = log.texts();
    EXPECT_EQ(texts[0], "connect failed: timed out");  // the held "state"
    EXPECT_EQ(texts[1], "set_zoom 2.0: failed timed out");
    EXPECT_EQ(texts[2], "set_iso: failed timed out");
    double last;
    {
        std::lock_guard lk(m);
        // The last value tried is the one that was answered, since an answer ends the chain.
        last = tried.back();
    }
    EXPECT_EQ(texts[3],
              "answered " + json({{"ok", true}, {"zoom", last}}).dump() + " for " + format_double(last));
    EXPECT_TRUE(client->is_connected()) << "time-outs leave the channel open";
    // Nothing of the late replies was taken into the state...
    EXPECT_EQ(client->state(), json({{"zoom", last}}));
    // ...yet the phone carried the held requests out, as the next poll shows.
    worker->request("state", {}, RequestKind::refresh, [&](const ControlResult& r) {
        log.add(r.ok ? "poll iso " + r.reply["iso"].dump() + " zoom " + r.reply["zoom"].dump() : r.message);
    });
    ASSERT_TRUE(log.wait_count(5));
    // ISO 800 was reported as timed out and still took effect, so a time-out does not mean that
    // the phone ignored the request.
    EXPECT_EQ(log.texts()[4], "poll iso 800 zoom " + json(last).dump());

    std::vector<std::string> want = {"{\"cmd\": \"state\"}", "{\"cmd\": \"set_zoom\", \"v\": 2.0}",
                                     "{\"cmd\": \"set_iso\", \"v\": 800}"};
    {
        std::lock_guard lk(m);
        // The number of tries depends on timing, so the expected lines are built from the values
        // actually tried.
        for (double v : tried) want.push_back("{\"cmd\": \"set_zoom\", \"v\": " + format_double(v) + "}");
    }
    want.push_back("{\"cmd\": \"state\"}");
    std::vector<std::string> lines;
    for (const json& e : read_log(log_path)) {
        lines.push_back(e["line"]);
        // The phone answered every line it logged, the held ones too, so late replies really did
        // reach the client's side and had to be told apart.
        EXPECT_EQ(e["replied"], true);
    }
    EXPECT_EQ(lines, want);
}

}  // namespace
}  // namespace qv
