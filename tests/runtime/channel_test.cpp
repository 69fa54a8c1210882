#include "runtime/channel.h"
#include "support/observed_clock.h"

#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ql::runtime {
namespace {

using namespace std::chrono_literals;

// Runs a script of channel operations and returns what each observing step saw:
//   send           send 1, 2, 3… through the first live sender -> "ok" / "closed"
//   clone          copy the first live sender
//   drop N         destroy sender N (index in creation order)
//   move N         move sender N into a new sender (N becomes empty)
//   drop_rx        destroy the receiver
//   recv           blocking receive -> value / "closed"
//   try            try_receive -> value / "empty" / "closed"
//   wait           receive_until(now + 20 ms) -> value / "timeout" / "closed"
//   is_closed      first live sender's is_closed() -> "yes" / "no"
std::string run_script(const std::string& script) {
    auto [tx, rx] = make_channel<int>();
    std::vector<std::optional<Sender<int>>> senders;
    senders.emplace_back(std::move(tx));
    std::optional<Receiver<int>> receiver(std::move(rx));
    int next = 1;
    std::vector<std::string> seen;
    auto first_live = [&]() -> Sender<int>& {
        for (auto& s : senders) {
            if (s) return *s;
        }
        static Sender<int> none;
        return none;
    };
    auto show = [](Received<int>& r, const char* empty) -> std::string {
        if (r) return std::to_string(*r);
        return r.closed() ? "closed" : empty;
    };
    std::istringstream in(script);
    std::string op;
    while (in >> op) {
        if (op == "send") {
            seen.push_back(first_live().send(next++) ? "ok" : "closed");
        } else if (op == "clone") {
            senders.emplace_back(first_live());
        } else if (op == "drop") {
            std::size_t i;
            in >> i;
            senders.at(i).reset();
        } else if (op == "move") {
            std::size_t i;
            in >> i;
            Sender<int> moved(std::move(*senders.at(i)));
            senders.emplace_back(std::move(moved));
        } else if (op == "drop_rx") {
            receiver.reset();
        } else if (op == "recv") {
            auto v = receiver->receive();
            seen.push_back(v ? std::to_string(*v) : "closed");
        } else if (op == "try") {
            auto r = receiver->try_receive();
            seen.push_back(show(r, "empty"));
        } else if (op == "wait") {
            auto r = receiver->receive_until(system_clock().now() + 20ms);
            seen.push_back(show(r, "timeout"));
        } else if (op == "is_closed") {
            seen.push_back(first_live().is_closed() ? "yes" : "no");
        }
    }
    std::string out;
    for (const auto& s : seen) out += (out.empty() ? "" : " ") + s;
    return out;
}

TEST(Channel, CloseSemantics) {
    struct Case { const char* name; const char* script; const char* seen; };
    const Case cases[] = {
        {"open and empty", "try wait", "empty timeout"},
        {"values in order", "send send recv try", "ok ok 1 2"},
        {"last sender gone: drain, then closed",
         "send send drop 0 recv wait recv try", "ok ok 1 2 closed closed"},
        {"a clone keeps it open", "clone drop 0 wait send recv", "timeout ok 1"},
        {"closed when every clone is gone", "clone clone drop 0 drop 1 wait drop 2 wait",
         "timeout closed"},
        {"moved-from sender does not count", "move 0 drop 0 wait drop 1 recv", "timeout closed"},
        {"receiver gone: send fails", "is_closed drop_rx send is_closed", "no closed yes"},
        {"receiver gone with items queued", "send send drop_rx send", "ok ok closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_script(c.script), c.seen);
    }

    Sender<int> unconnected;
    auto r = unconnected.send(1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::Closed);
}

TEST(Channel, ManyProducersKeepTheirOwnOrder) {
    constexpr int producers = 4, per_producer = 5000;
    auto [tx, rx] = make_channel<std::pair<int, int>>();
    std::vector<std::jthread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([p, tx = tx]() mutable {
            for (int i = 0; i < per_producer; ++i) ASSERT_TRUE(tx.send({p, i}).has_value());
        });
    }
    { auto drop = std::move(tx); }
    std::vector<int> next(producers, 0);
    int total = 0;
    while (auto v = rx.receive()) {
        ASSERT_EQ(v->second, next[v->first]++);
        ++total;
    }
    EXPECT_EQ(total, producers * per_producer);
}

TEST(Channel, BlockedReceiverWakesWhenTheLastSenderGoes) {
    auto [tx, rx] = make_channel<std::string>();
    std::jthread dropper([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        Sender<std::string> gone(std::move(tx));
    });
    auto got = rx.receive_until(system_clock().now() + 30s);
    EXPECT_TRUE(got.closed());
}

TEST(Channel, DeadlineFollowsTheInjectedClock) {
    test::ObservedClock clock;
    auto [tx, rx] = make_channel<int>();
    std::atomic<bool> done{false};
    Received<int> got = Received<int>::closed_channel();
    // The deadline is fixed before the waiter starts, however late it is scheduled.
    const auto deadline = clock.now() + std::chrono::hours(1);
    std::jthread waiter([&] {
        got = rx.receive_until(deadline, clock);
        done = true;
    });
    // The waiter has looked at the clock, found the deadline ahead and waited on: still waiting.
    ASSERT_TRUE(clock.wait_looks(0, 3));
    EXPECT_FALSE(done.load());
    clock.advance(std::chrono::hours(1));
    waiter.join();
    EXPECT_TRUE(got.timed_out());
}

}  // namespace
}  // namespace ql::runtime
