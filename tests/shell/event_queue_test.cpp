// The bounded way of events to the pages: order, batches, what a flood drops
// first and the line that says so.
#include "src/shell/event_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"

namespace tesmir::shell {
namespace {

// The payload has the JSON shape of an engine log event, numbered so that order and identity can
// be checked after draining.
std::string log_line(int n) { return R"({"line":"xray/stdout: )" + std::to_string(n) + R"(","stream":"stdout"})"; }

std::string notice_line(const QueuedEvent& e) {
    auto payload = core::parse_json(e.payload);
    // The drop notice uses the same {"line": ...} shape as a log line. If the payload fails to
    // parse, the line shows "?".
    return e.name + " " + (payload ? (*payload)["line"].get<std::string>() : "?");
}

// Every event left, batch by batch, as "name payload" (a notice as its text).
std::vector<std::string> drain(EventQueue& queue, std::vector<std::size_t>* batch_sizes = nullptr) {
    std::vector<std::string> out;
    // The loop ends at the first empty batch, the point at which the queue has nothing left.
    for (auto batch = queue.take_batch(); !batch.empty(); batch = queue.take_batch()) {
        if (batch_sizes != nullptr) batch_sizes->push_back(batch.size());
        for (const auto& e : batch) {
            // Any payload containing "tesmir: " is taken to be the drop notice and shown by its
            // line text; all other events are shown raw.
            out.push_back(e.payload.find("tesmir: ") != std::string::npos ? notice_line(e) : e.name + " " + e.payload);
        }
    }
    return out;
}

TEST(EventQueue, InOrderInBatchesAndIdleWhenDrained) {
    EventQueue queue;
    // push returns true only when no delivery is running, telling the caller to start one. Every
    // further push returns false until a drain empties the queue.
    EXPECT_TRUE(queue.push("tray-state", "1"));   // idle: the caller starts a delivery
    EXPECT_FALSE(queue.push("tray-state", "2"));  // under way already
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(queue.push("core-log", log_line(i)));
    std::vector<std::size_t> sizes;
    auto all = drain(queue, &sizes);
    ASSERT_EQ(all.size(), 1002u);
    EXPECT_EQ(all[0], "tray-state 1");
    EXPECT_EQ(all[1], "tray-state 2");
    EXPECT_EQ(all[1001], "core-log " + log_line(999));
    // With the default limits a batch holds at most 256 events: 1002 = 3 × 256 + 234.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{256, 256, 256, 234}));
    // Taking the empty batch at the end of the drain returns the queue to idle, so the next push
    // reports true again.
    EXPECT_TRUE(queue.push("tray-state", "3"));  // idle again
    EXPECT_EQ(drain(queue), std::vector<std::string>{"tray-state 3"});
}

TEST(EventQueue, AFloodDropsEngineOutputFirstAndSaysHowMuch) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> pushes;
        std::vector<std::string> delivered;
    };
    auto lines = [](int from, int to) {
        std::vector<std::pair<std::string, std::string>> out;
        for (int i = from; i <= to; ++i) out.emplace_back("core-log", log_line(i));
        return out;
    };
    auto with = [](auto a, std::vector<std::pair<std::string, std::string>> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"new lines go when full", lines(1, 7),
         {"core-log " + log_line(1), "core-log " + log_line(2), "core-log " + log_line(3), "core-log " + log_line(4),
          "core-log tesmir: 3 lines of engine output dropped (the window could not keep up)"}},
        {"another event takes the oldest line's place", with(lines(1, 4), {{"core-status", "{}"}}),
         {"core-log " + log_line(2), "core-log " + log_line(3), "core-log " + log_line(4),
          "core-log tesmir: 1 line of engine output dropped (the window could not keep up)", "core-status {}"}},
        {"a state's newer value replaces its older one",
         {{"core-status", "1"}, {"tray-state", "1"}, {"core-status", "2"}, {"core-status", "3"}, {"core-status", "4"},
          {"core-status", "5"}},
         {"tray-state 1", "core-status 3", "core-log tesmir: 2 events dropped (the window could not keep up)",
          "core-status 4", "core-status 5"}},
        {"then the oldest of all",
         {{"a", "1"}, {"b", "1"}, {"c", "1"}, {"d", "1"}, {"core-log", log_line(1)}, {"e", "1"}},
         {"b 1", "c 1", "d 1",
          "core-log tesmir: 1 line of engine output and 1 other event dropped (the window could not keep up)", "e 1"}},
        {"lines and other events", with(with(lines(1, 4), {{"x", "1"}, {"y", "1"}, {"z", "1"}, {"w", "1"}, {"v", "1"}}), lines(5, 5)),
         {"core-log tesmir: 5 lines of engine output and 1 other event dropped (the window could not keep up)", "y 1",
          "z 1", "w 1", "v 1"}},
    };
    for (const auto& c : cases) {
        // The fields are four events at most, a byte bound too large to matter here, and batches
        // of up to 512.
        EventQueue queue(EventQueueLimits{4, 1 << 20, 512, 1 << 20});
        for (const auto& [name, payload] : c.pushes) (void)queue.push(name, payload);
        EXPECT_EQ(drain(queue), c.delivered) << c.what;
    }
}

TEST(EventQueue, BytesAreBoundedToo) {
    // Each payload is 1002 bytes with its quotes. Two fit in 3000 and a third would not, so 8 of
    // the 10 lines are dropped, and the notice still gets delivered after them.
    EventQueue queue(EventQueueLimits{1000, 3000, 512, 1 << 20});
    const std::string big(1000, 'x');
    for (int i = 0; i < 10; ++i) (void)queue.push("core-log", "\"" + big + "\"");
    auto all = drain(queue);
    ASSERT_EQ(all.size(), 3u);  // two kept, then the notice
    EXPECT_EQ(all[2], "core-log tesmir: 8 lines of engine output dropped (the window could not keep up)");
    EXPECT_EQ(queue.dropped_lines(), 8u);
}

// Producers on several threads, one consumer: every line is delivered or
// counted as dropped, and the queue never holds more than its bound.
TEST(EventQueue, ManyProducersOneConsumer) {
    // The queue is kept small, 64 events in batches of 16, so that four fast producers are sure to
    // overflow it and the drop accounting is exercised.
    EventQueue queue(EventQueueLimits{64, 1 << 20, 16, 1 << 20});
    constexpr int kProducers = 4;
    constexpr int kEach = 20000;
    std::atomic<int> done = 0;
    std::uint64_t delivered = 0;
    std::uint64_t noticed = 0;
    std::thread consumer([&] {
        for (;;) {
            // done is read before the batch is taken. An empty batch after every producer had
            // finished therefore proves nothing more is coming. Reading it afterwards could miss
            // lines pushed between the take and the check.
            const bool last = done.load() == kProducers;
            auto batch = queue.take_batch();
            EXPECT_LE(batch.size(), 16u);
            for (const auto& e : batch) {
                if (e.payload.find("tesmir: ") != std::string::npos) {
                    auto payload = core::parse_json(e.payload);
                    // substr(8) skips "tesmir: ", and stoull reads the leading count, stopping at
                    // the space that follows it.
                    noticed += std::stoull((*payload)["line"].get<std::string>().substr(8));
                } else {
                    ++delivered;
                }
            }
            if (batch.empty() && last) return;
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) (void)queue.push("core-log", log_line(i));
            ++done;
        });
    }
    for (auto& t : producers) t.join();
    consumer.join();
    // Every pushed line is accounted for, either delivered or counted in a notice, so none are
    // lost without being counted.
    EXPECT_EQ(delivered + noticed, std::uint64_t{kProducers} * kEach);
    // The counts carried by the notices add up to the queue's own dropped-line counter.
    EXPECT_EQ(noticed, queue.dropped_lines());
}

}  // namespace
}  // namespace tesmir::shell
