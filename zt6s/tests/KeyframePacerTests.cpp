// The keyframe pacer: one request in flight, a bounded number per window,
// and no ask lost.
#include <gtest/gtest.h>

#include <vector>

#include "zt6s/KeyframePacer.h"
#include "zt6s/tests/TestPeers.h"

namespace qv {
namespace {

using namespace qv::test;

// Stands for the control worker: keeps each request's completion until the
// test lets it come back.
struct FakeWorker {
    std::mutex m;
    std::vector<std::function<void()>> outstanding;
    int sent = 0;
    bool refuse = false;

    KeyframePacer::SendFn send_fn() {
        return [this](std::function<void()> done) {
            std::lock_guard lk(m);
            if (refuse) return false;
            ++sent;
            outstanding.push_back(std::move(done));
            return true;
        };
    }
    int sent_count() {
        std::lock_guard lk(m);
        return sent;
    }
    // Reports the oldest outstanding request's outcome.
    void complete() {
        std::function<void()> done;
        {
            std::lock_guard lk(m);
            ASSERT_FALSE(outstanding.empty());
            done = std::move(outstanding.front());
            outstanding.erase(outstanding.begin());
        }
        done();
    }
};

KeyframePacerOptions window_of(std::chrono::milliseconds w) {
    KeyframePacerOptions o;
    o.window = w;
    return o;
}

TEST(KeyframePacer, OneInFlightAtMostTwoPerWindowAndTheLastAskIsKept) {
    FakeWorker worker;
    auto pacer = KeyframePacer::create(worker.send_fn(), window_of(std::chrono::hours(1)));

    // A burst of asks, one per damaged unit: one request goes.
    for (int i = 0; i < 1000; ++i) pacer->ask();
    EXPECT_EQ(worker.sent_count(), 1);
    // Its outcome lets the remembered ask go at once: the second of the window.
    worker.complete();
    EXPECT_EQ(worker.sent_count(), 2);
    // The window is full: asks are remembered, nothing more is sent.
    worker.complete();
    for (int i = 0; i < 1000; ++i) pacer->ask();
    pacer->poll();
    EXPECT_EQ(worker.sent_count(), 2);
    EXPECT_EQ(pacer->counters().asked, 2000u);
    EXPECT_EQ(pacer->counters().sent, 2u);
}

TEST(KeyframePacer, AHeldBackAskGoesOnceTheWindowHasMovedOn) {
    FakeWorker worker;
    auto pacer = KeyframePacer::create(worker.send_fn(), window_of(std::chrono::milliseconds(200)));
    pacer->ask();
    worker.complete();
    pacer->ask();
    worker.complete();
    pacer->ask();  // the third within the window: held back
    EXPECT_EQ(worker.sent_count(), 2);
    EXPECT_TRUE(eventually([&] {
        pacer->poll();  // as the decode thread does once per pass
        return worker.sent_count() == 3;
    }));
    worker.complete();
    pacer->poll();
    EXPECT_EQ(worker.sent_count(), 3);  // nothing was asked since
}

TEST(KeyframePacer, RefusalsResetsAndLostOutcomesNeverStopTheRequests) {
    FakeWorker worker;
    KeyframePacerOptions o = window_of(std::chrono::milliseconds(1));
    o.in_flight_limit = std::chrono::milliseconds(100);
    auto pacer = KeyframePacer::create(worker.send_fn(), o);

    // A worker whose queue is full: the ask stays remembered.
    worker.refuse = true;
    pacer->ask();
    EXPECT_EQ(worker.sent_count(), 0);
    worker.refuse = false;
    EXPECT_TRUE(eventually([&] {
        pacer->poll();
        return worker.sent_count() == 1;
    }));

    // A new connection: the old request in flight no longer counts, and its
    // late outcome changes nothing.
    pacer->reset();
    pacer->ask();
    EXPECT_TRUE(eventually([&] {
        pacer->poll();
        return worker.sent_count() == 2;
    }));
    worker.complete();  // the old one's
    pacer->ask();
    pacer->poll();
    EXPECT_EQ(worker.sent_count(), 2);  // the new one is still in flight

    // An outcome that never comes (its queue was cancelled): after the
    // limit the pacer asks again.
    EXPECT_TRUE(eventually([&] {
        pacer->poll();
        return worker.sent_count() == 3;
    }));
}

}  // namespace
}  // namespace qv
