// The control client against scripted phones on loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "zt6s/ControlClient.h"
#include "zt6s/ControlProtocol.h"
#include "zt6s/tests/TestPeers.h"

namespace qv {
namespace {

using namespace qv::test;
using json = nlohmann::json;

// A phone's control server: sends `hello`, then answers each request line
// with what `answer` returns (bytes sent as they are), recording requests.
// `n` counts requests over all connections.
class FakeControlPhone {
public:
    using Answer = std::function<std::string(const std::string& request, int n)>;

    FakeControlPhone(std::string hello, Answer answer)
        : _server([this, hello = std::move(hello), answer = std::move(answer)](TcpConnection& c, int) {
              send_text(c, hello);
              std::string line;
              while (read_line(c, line)) {
                  _requests.add(line);
                  send_text(c, answer(line, _count++));
              }
          }) {}

    // The video port whose + 1 is this server.
    int video_port() const { return _server.port() - 1; }
    TextLog& requests() { return _requests; }

private:
    TextLog _requests;  // declared before the server: outlives its thread
    int _count = 0;     // server thread only
    ScriptedServer _server;
};

ControlOptions quick(std::chrono::milliseconds io = 2s) {
    ControlOptions o;
    o.connect_timeout = 2s;
    o.io_timeout = io;
    return o;
}

TEST(ControlClient, HelloDecidesWhetherTheClientConnects) {
    struct Row {
        std::string hello_bytes;
        bool ok;
        std::string message;
    };
    const std::vector<Row> rows{
        {"ZT6C\n", true, ""},
        {"ZT6C v2 quillmarsh\n", true, ""},
        {"  ZT6C\r\n", true, ""},
        {"zt6c\n", false, "bad control hello: 'zt6c'"},
        {"\n", false, "bad control hello: ''"},
        {"\r\n", false, "bad control hello: ''"},
        {"HELLO\tZT6C\r\n", false, "bad control hello: 'HELLO\\tZT6C'"},
        {"ZT6\n", false, "bad control hello: 'ZT6'"},
        {"ZT6C", false, "control closed"},  // no line feed before the phone closes
        {"", false, "control closed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hello_bytes);
        ScriptedServer phone([&](TcpConnection& c, int) {
            send_text(c, row.hello_bytes);
            std::string line;
            if (row.ok && read_line(c, line)) send_text(c, "{\"ok\": true, \"zoom\": 2.0}\n");
        });
        ControlClient client(quick());
        const NetResult r = client.connect("127.0.0.1", phone.port() - 1);
        EXPECT_EQ(r.ok, row.ok);
        EXPECT_EQ(r.message, row.message);
        EXPECT_EQ(client.is_connected(), row.ok);
        if (row.ok) {
            EXPECT_EQ(client.state()["zoom"], 2.0);
        } else {
            EXPECT_EQ(client.cmd("state").reply, json({{"ok", false}, {"error", "not connected"}}));
        }
    }
}

TEST(ControlClient, WithoutAPhoneItAnswersNotConnectedAndSendsNothing) {
    ControlClient fresh;
    const ControlResult r = fresh.cmd("set_zoom", {{"v", 2.5}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.reply, json({{"ok", false}, {"error", "not connected"}}));
    EXPECT_TRUE(fresh.state().empty());

    int free_port;
    {
        auto l = TcpListener::listen("127.0.0.1", 0);
        free_port = l.listener.port();
    }
    ControlClient refused(quick());
    const NetResult c = refused.connect("127.0.0.1", free_port - 1);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.message, "Connection refused");
    EXPECT_FALSE(refused.is_connected());
}

TEST(ControlClient, RequestsGoOutAsWrittenAndSuccessfulRepliesMergeIntoState) {
    FakeControlPhone phone("ZT6C\n", [](const std::string&, int n) -> std::string {
        switch (n) {
            case 0:
                return "{\"ok\": true, \"zoom\": 2.0, \"iso\": 400}\n";
            case 1:
                return "{\"ok\": false, \"error\": \"busy\", \"zoom\": 9.0}\n";
            case 2:
                return "{\"ok\": true, \"zoom\": 3.5, \"name\": \"ph\xff"
                       "one\"}\r\n";
            default:
                return "{\"ok\": true, \"iso\": 800}\n";
        }
    });
    ControlClient client(quick());
    ASSERT_TRUE(client.connect("127.0.0.1", phone.video_port()).ok);
    EXPECT_EQ(client.state(), json({{"zoom", 2.0}, {"iso", 400}}));

    ControlResult r = client.cmd("set_zoom", {{"v", 1.0}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.reply, json({{"ok", false}, {"error", "busy"}, {"zoom", 9.0}}));
    EXPECT_EQ(client.state()["zoom"], 2.0);  // a refusal is returned but not merged

    r = client.cmd("camera", {{"v", "FRONT"}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.reply["name"], "phone");  // invalid UTF-8 dropped, CR LF accepted
    EXPECT_EQ(client.state(), json({{"zoom", 3.5}, {"iso", 400}, {"name", "phone"}}));

    client.close();
    EXPECT_FALSE(client.is_connected());
    EXPECT_EQ(client.state()["zoom"], 3.5);  // close keeps the cache
    ASSERT_TRUE(client.connect("127.0.0.1", phone.video_port()).ok);
    EXPECT_EQ(client.state(), json({{"zoom", 3.5}, {"iso", 800}, {"name", "phone"}}));

    ASSERT_TRUE(phone.requests().wait_count(4));
    EXPECT_EQ(phone.requests().texts(),
              (std::vector<std::string>{"{\"cmd\": \"state\"}", "{\"cmd\": \"set_zoom\", \"v\": 1.0}",
                                        "{\"cmd\": \"camera\", \"v\": \"FRONT\"}", "{\"cmd\": \"state\"}"}));
}

TEST(ControlClient, RepliesThatAreNotObjectsFailWithoutLosingTheFraming) {
    FakeControlPhone phone("ZT6C\n", [](const std::string&, int n) -> std::string {
        switch (n) {
            case 0:
                return "{\"ok\": true}\n";
            case 1:
                return "[1, 2]\n";
            case 2:
                return "not json at all\n";
            default:
                return "{\"ok\": true, \"torch\": true}\n";
        }
    });
    ControlClient client(quick());
    ASSERT_TRUE(client.connect("127.0.0.1", phone.video_port()).ok);
    ControlResult r = client.cmd("zoom_in");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "control reply is not a JSON object");
    r = client.cmd("zoom_in");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "control reply is not JSON");
    EXPECT_TRUE(client.state().empty());
    r = client.cmd("torch", {{"v", true}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.reply["torch"], true);
    EXPECT_TRUE(client.is_connected());
}

TEST(ControlClient, StalledPhoneTimesOutAndItsLateRepliesAreNeverTaken) {
    Signal release;
    ScriptedServer phone([&](TcpConnection& c, int) {
        send_text(c, "ZT6C\n");
        std::string line;
        read_line(c, line);  // state
        send_text(c, "{\"ok\": true}\n");
        read_line(c, line);  // set_zoom: no answer in time
        read_line(c, line);  // set_iso: no answer in time
        release.wait();
        send_text(c, "{\"ok\": true, \"zoom\": 9.9, \"tag\": \"late zoom\"}\n");
        send_text(c, "{\"ok\": true, \"iso\": 3200, \"tag\": \"late iso\"}\n");
        read_line(c, line);  // set_wb
        const bool wb = line.find("set_wb") != std::string::npos;
        send_text(c,
                  std::string("{\"ok\": true, \"wb\": 5600, \"tag\": \"") + (wb ? "wb" : "other") + "\"}\n");
        hold_until_closed(c);
    });
    ControlClient client(quick(1s));  // long enough for the last reply on a busy machine
    ASSERT_TRUE(client.connect("127.0.0.1", phone.port() - 1).ok);

    ControlResult r = client.cmd("set_zoom", {{"v", 2.5}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "timed out");
    r = client.cmd("set_iso", {{"v", 800}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "timed out");
    EXPECT_TRUE(client.is_connected());

    release.raise();
    r = client.cmd("set_wb", {{"v", 5600}});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.reply["tag"], "wb");
    EXPECT_EQ(client.state(), json({{"wb", 5600}, {"tag", "wb"}}));  // nothing of the late replies
}

TEST(ControlClient, CloseWakesARequestWaitingOnAnotherThread) {
    Signal got_request;
    ScriptedServer phone([&](TcpConnection& c, int) {
        send_text(c, "ZT6C\n");
        std::string line;
        read_line(c, line);
        send_text(c, "{\"ok\": true}\n");
        read_line(c, line);
        got_request.raise();
        hold_until_closed(c);  // never answers
    });
    ControlClient client(quick(60s));  // only close can end the wait in time
    ASSERT_TRUE(client.connect("127.0.0.1", phone.port() - 1).ok);

    auto waiting = std::async(std::launch::async, [&] { return client.cmd("request_keyframe"); });
    ASSERT_TRUE(got_request.wait());
    client.close();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    const ControlResult r = waiting.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "control closed");
    EXPECT_FALSE(client.is_connected());
    EXPECT_EQ(client.cmd("state").reply["error"], "not connected");
}

TEST(ControlClient, DeadChannelsKeepFailingAndOverlongLinesEndTheChannel) {
    // Hello, then the phone takes "state" and goes away without answering.
    ScriptedServer gone([](TcpConnection& c, int) {
        send_text(c, "ZT6C\n");
        std::string line;
        read_line(c, line);
    });
    ControlClient client(quick());
    const NetResult r = client.connect("127.0.0.1", gone.port() - 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "control closed");
    EXPECT_TRUE(client.is_connected());  // the connection stays stored
    EXPECT_FALSE(client.cmd("state").ok);

    ScriptedServer chatty([](TcpConnection& c, int) {
        send_text(c, "ZT6C\n");
        std::string line;
        read_line(c, line);
        send_text(c, "{\"ok\": true}\n");
        read_line(c, line);
        send_text(c, "{\"ok\": true, \"junk\": \"" + std::string(200, 'x') + "\"}\n{\"ok\": true}\n");
        hold_until_closed(c);
    });
    ControlOptions o = quick();
    o.max_line_bytes = 64;
    ControlClient bounded(o);
    ASSERT_TRUE(bounded.connect("127.0.0.1", chatty.port() - 1).ok);
    ControlResult c = bounded.cmd("state");
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.message, "control line too long");
    EXPECT_FALSE(bounded.cmd("state").ok);  // the rest of that line is never taken for a reply
}

TEST(ControlClient, ATrickleCannotStretchTheWaitForALine) {
    // The hello, then every reply, one byte every 40 ms: with a time-out of
    // 300 ms counted per byte the client would wait as long as the phone
    // trickles; counted per line it gives up at 300 ms.
    const auto trickle = [](TcpConnection& c, const std::string& text) {
        for (char ch : text) {
            if (!c.send_all(as_bytes(std::string_view(&ch, 1))).ok) return;
            std::this_thread::sleep_for(40ms);  // the phone's pace, not a synchronisation
        }
    };
    {
        ScriptedServer phone([&](TcpConnection& c, int) { trickle(c, "ZT6C trickling along\n"); });
        ControlClient client(quick(300ms));
        const NetResult r = client.connect("127.0.0.1", phone.port() - 1);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "timed out");
    }
    {
        ScriptedServer phone([&](TcpConnection& c, int) {
            send_text(c, "ZT6C\n");
            std::string line;
            read_line(c, line);
            send_text(c, "{\"ok\": true}\n");
            read_line(c, line);
            trickle(c, "{\"ok\": true, \"zoom\": 2.0}\n");
            hold_until_closed(c);
        });
        ControlClient client(quick(300ms));
        ASSERT_TRUE(client.connect("127.0.0.1", phone.port() - 1).ok);
        const ControlResult r = client.cmd("set_zoom", {{"v", 2.0}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "timed out");
        EXPECT_TRUE(client.state().empty());
    }
}

TEST(ControlClient, ALostReplyCostsAtMostTheRequestAfterIt) {
    // A phone that never answers the first "set_zoom" of its first
    // connection and answers everything else at once, echoing the command.
    std::atomic<int> connections{0};
    ScriptedServer phone([&](TcpConnection& c, int index) {
        ++connections;
        send_text(c, "ZT6C\n");
        std::string line;
        bool dropped = index > 0;
        while (read_line(c, line)) {
            const json req = json::parse(line);
            if (!dropped && req["cmd"] == "set_zoom") {
                dropped = true;
                continue;
            }
            send_text(c, json({{"ok", true}, {"echo", req["cmd"]}}).dump() + "\n");
        }
    });
    // The wait is long enough that the phone's prompt reply comes well
    // inside its first half on a busy machine: a reply taken in the second
    // half is what a phone still catching up would send.
    ControlClient client(quick(1s));
    ASSERT_TRUE(client.connect("127.0.0.1", phone.port() - 1).ok);

    EXPECT_EQ(client.cmd("set_zoom", {{"v", 2.5}}).message, "timed out");
    // This one's own reply is taken for the lost one's: it fails too, and
    // the channel is opened anew before the next request.
    EXPECT_FALSE(client.cmd("set_iso", {{"v", 800}}).ok);
    for (const char* name : {"set_wb", "torch", "state", "zoom_in"}) {
        const ControlResult r = client.cmd(name);
        ASSERT_TRUE(r.ok) << name << ": " << r.message;
        EXPECT_EQ(r.reply["echo"], name);
    }
    EXPECT_EQ(connections.load(), 2);
    EXPECT_TRUE(client.is_connected());
}

TEST(ControlClient, AChannelThePhoneEndedIsOpenedAnewAtTheNextRequest) {
    // The phone app restarts after its first command: that request fails,
    // the next one goes out on a new connection.
    ScriptedServer phone([&](TcpConnection& c, int index) {
        send_text(c, "ZT6C\n");
        std::string line;
        if (index == 0) {
            read_line(c, line);
            send_text(c, "{\"ok\": true}\n");
            read_line(c, line);
            return;  // gone without a reply
        }
        while (read_line(c, line))
            send_text(c, json({{"ok", true}, {"echo", json::parse(line)["cmd"]}}).dump() + "\n");
    });
    ControlClient client(quick());
    ASSERT_TRUE(client.connect("127.0.0.1", phone.port() - 1).ok);
    EXPECT_EQ(client.cmd("zoom_in").message, "control closed");
    const ControlResult r = client.cmd("torch");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.reply["echo"], "torch");
    EXPECT_EQ(phone.accepted(), 2);
}

TEST(ControlClient, AChannelThePhoneEndedBetweenRequestsCostsNoRequest) {
    // The phone app restarts while the channel is idle: the operator's next
    // command goes out on a new connection and is carried out.
    std::atomic<bool> first_ended{false};
    ScriptedServer phone([&](TcpConnection& c, int index) {
        send_text(c, "ZT6C\n");
        std::string line;
        if (index == 0) {
            read_line(c, line);  // the connect's "state"
            send_text(c, "{\"ok\": true}\n");
            c.shutdown();
            first_ended = true;
            return;
        }
        while (read_line(c, line))
            send_text(c, json({{"ok", true}, {"echo", json::parse(line)["cmd"]}}).dump() + "\n");
    });
    ControlClient client(quick());
    ASSERT_TRUE(client.connect("127.0.0.1", phone.port() - 1).ok);
    for (int i = 0; i < 500 && !first_ended; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(first_ended);
    const ControlResult r = client.cmd("zoom_in");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.reply["echo"], "zoom_in");
    EXPECT_EQ(phone.accepted(), 2);
}

TEST(ControlClient, RepliesUpToTheLineLimitArriveWholeInLargeReads) {
    const std::string big_value(ControlOptions{}.max_line_bytes - 40, 'x');
    ScriptedServer phone([&](TcpConnection& c, int) {
        send_text(c, "ZT6C\n");
        std::string line;
        read_line(c, line);
        send_text(c, "{\"ok\": true}\n");
        while (read_line(c, line)) {
            std::string reply = "{\"ok\": true, \"blob\": \"" + big_value + "\"}";
            reply.resize(ControlOptions{}.max_line_bytes, ' ');  // exactly the limit, line feed aside
            send_text(c, reply + "\n");
        }
    });
    ControlClient client(quick());
    ASSERT_TRUE(client.connect("127.0.0.1", phone.port() - 1).ok);
    for (int i = 0; i < 3; ++i) {
        const ControlResult r = client.cmd("state");
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.reply["blob"].get<std::string>().size(), big_value.size());
    }
}

TEST(ControlClient, DeeplyNestedRepliesFailWithoutTouchingTheState) {
    ScriptedServer phone([&](TcpConnection& c, int) {
        send_text(c, "ZT6C\n");
        std::string line;
        read_line(c, line);
        std::string deep = "{\"ok\": true, \"zoom\": 9.0, \"deep\": ";
        deep += std::string(100000, '[') + std::string(100000, ']') + "}\n";
        send_text(c, deep);
        while (read_line(c, line)) send_text(c, "{\"ok\": true, \"zoom\": 2.0}\n");
    });
    ControlClient client(quick());
    const NetResult r = client.connect("127.0.0.1", phone.port() - 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, REPLY_TOO_DEEP_TEXT);
    EXPECT_TRUE(client.state().empty());
    ASSERT_TRUE(client.is_connected());
    EXPECT_TRUE(client.cmd("state").ok);  // the framing held: the next reply is its own
    EXPECT_EQ(client.state()["zoom"], 2.0);
}

// True while some local TCP socket is still sending its SYN to
// 127.0.0.1:`port`: a connect that the peer's full backlog leaves waiting.
bool connect_pending_to(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // column titles
    char want[16];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, st;
        fields >> slot >> local >> remote >> st;
        if (remote == want && st == "02") return true;  // 02: SYN_SENT
    }
    return false;
}

// A connect made on another thread, for a close from the test's thread.
struct ConnectOnAnotherThread {
    ControlClient& client;
    std::future<NetResult> done;
    ConnectOnAnotherThread(ControlClient& c, int video_port)
        : client(c), done(std::async(std::launch::async, [&c, video_port] {
              return c.connect("127.0.0.1", video_port);
          })) {}
    // The connect's result once the close has woken it; a connect still
    // waiting after the deadline would only end by its 60 s time-outs.
    NetResult result_after_close() {
        client.close();
        if (done.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "connect was not woken by close";
            return NetResult::failure("still waiting");
        }
        return done.get();
    }
};

ControlOptions patient() {
    ControlOptions o;
    o.connect_timeout = 60s;  // only close can end the waits in time
    o.io_timeout = 60s;
    return o;
}

TEST(ControlClient, CloseEndsAConnectWaitingForTheTcpConnection) {
    // A listener that never accepts, its backlog taken by one connection:
    // the next connect waits in its handshake.
    auto l = TcpListener::listen("127.0.0.1", 0, 0);
    ASSERT_TRUE(l.ok) << l.message;
    const int port = l.listener.port();
    auto filler = TcpConnection::connect("127.0.0.1", port, 2s);
    ASSERT_TRUE(filler.ok) << filler.message;

    ControlClient client(patient());
    ConnectOnAnotherThread connecting(client, port - 1);
    ASSERT_TRUE(eventually([&] { return connect_pending_to(port); })) << "the connect never started";
    const NetResult r = connecting.result_after_close();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "control closed");
    EXPECT_FALSE(client.is_connected());
    EXPECT_FALSE(connect_pending_to(port)) << "the half-made socket was left behind";
}

TEST(ControlClient, CloseEndsAConnectWaitingForTheHello) {
    Signal accepted;
    Signal peer_saw_end;
    ScriptedServer phone([&](TcpConnection& c, int) {
        accepted.raise();
        hold_until_closed(c);  // no hello
        peer_saw_end.raise();
    });
    ControlClient client(patient());
    ConnectOnAnotherThread connecting(client, phone.port() - 1);
    ASSERT_TRUE(accepted.wait());
    const NetResult r = connecting.result_after_close();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "control closed");
    EXPECT_FALSE(client.is_connected());
    EXPECT_TRUE(peer_saw_end.wait()) << "the half-made channel is still open";
    EXPECT_EQ(client.cmd("state").reply["error"], "not connected");
}

TEST(ControlClient, CloseEndsAConnectWaitingForTheFirstState) {
    Signal got_state;
    Signal peer_saw_end;
    ScriptedServer phone([&](TcpConnection& c, int) {
        send_text(c, "ZT6C\n");
        std::string line;
        if (read_line(c, line) && line == "{\"cmd\": \"state\"}") got_state.raise();
        hold_until_closed(c);  // never answers
        peer_saw_end.raise();
    });
    ControlClient client(patient());
    ConnectOnAnotherThread connecting(client, phone.port() - 1);
    ASSERT_TRUE(got_state.wait());
    const NetResult r = connecting.result_after_close();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "control closed");
    EXPECT_FALSE(client.is_connected());
    EXPECT_TRUE(peer_saw_end.wait());
    EXPECT_EQ(client.cmd("state").reply["error"], "not connected");
}

TEST(ControlClient, ANewerConnectEndsAnOlderOneInProgress) {
    Signal first_accepted;
    ScriptedServer phone([&](TcpConnection& c, int index) {
        if (index == 0) {
            first_accepted.raise();
            hold_until_closed(c);  // the first connection never gets a hello
            return;
        }
        send_text(c, "ZT6C\n");
        std::string line;
        while (read_line(c, line)) send_text(c, "{\"ok\": true, \"conn\": 2}\n");
    });
    ControlClient client(patient());
    auto older =
        std::async(std::launch::async, [&] { return client.connect("127.0.0.1", phone.port() - 1); });
    ASSERT_TRUE(first_accepted.wait());
    // The server takes its connections one after the other: the second is
    // served only once the first has ended, so this connect succeeding
    // shows the older one let go.
    const NetResult newer = client.connect("127.0.0.1", phone.port() - 1);
    ASSERT_EQ(older.wait_for(10s), std::future_status::ready);
    const NetResult old_result = older.get();
    EXPECT_FALSE(old_result.ok);
    EXPECT_EQ(old_result.message, "control closed");
    ASSERT_TRUE(newer.ok) << newer.message;
    EXPECT_TRUE(client.is_connected());
    EXPECT_EQ(client.cmd("state").reply["conn"], 2);
}

}  // namespace
}  // namespace qv
