#include "src/backend/engine_output_reader.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine_sandbox.hpp"
#include "peak_memory.hpp"
#include "core/json.hpp"
#include "src/backend/core_log.hpp"

namespace tesmir::backend {
namespace {

using testing::EventRecorder;

struct ReadOutcome {
    std::vector<std::string> lines;  // the "line" members of the core-log events
    std::vector<std::string> tail;
};

// Feeds `bytes` through a pipe to a reader and runs it to the end of stream.
ReadOutcome read_through(std::string_view engine, std::string_view stream, std::string_view bytes, bool with_tail) {
    auto pipe = platform::make_pipe();
    EXPECT_TRUE(pipe);
    // Written from a thread of its own: more than a pipe holds must not block.
    std::thread writer([&] {
        EXPECT_TRUE(pipe->write_end.write_all(bytes));
        pipe->write_end.close();
    });
    EventRecorder log;
    auto tail = with_tail ? std::make_shared<StderrTail>() : nullptr;
    if (tail) tail->writer_started();
    engine_output_reader(log.make_app(), std::string(engine), std::string(stream), std::move(pipe->read_end), tail);
    writer.join();
    ReadOutcome outcome;
    for (const auto& event : log.events()) {
        EXPECT_EQ(event.name, "core-log");
        auto payload = core::parse_json(event.payload);
        EXPECT_TRUE(payload && payload->is_object() && payload->size() == 2) << event.payload;
        EXPECT_EQ((*payload)["stream"], stream);
        outcome.lines.push_back((*payload)["line"].get<std::string>());
    }
    if (tail) {
        outcome.tail = tail->last(kStderrTailCapacity).value();
        EXPECT_TRUE(tail->wait_for_writers(std::chrono::milliseconds(0)));  // the reader left the count
    }
    return outcome;
}

TEST(CoreLogPayload, KeysSorted) {
    EXPECT_EQ(core_log_payload_to_json({"xray/stdout: hello", "stdout"}),
              R"({"line":"xray/stdout: hello","stream":"stdout"})");
}

// `bytes` on sing-box's standard error give these texts, as events and in the tail.
void expect_stderr_texts(std::string_view bytes, const std::vector<std::string>& texts, std::string_view what) {
    auto outcome = read_through("sing-box", "stderr", bytes, true);
    std::vector<std::string> lines;
    std::vector<std::string> tail;
    for (const auto& text : texts) {
        lines.push_back("sing-box/stderr: " + text);
        tail.push_back("sing-box: " + text);
    }
    EXPECT_EQ(outcome.lines, lines) << what;
    EXPECT_EQ(outcome.tail, tail) << what;
}

TEST(EngineOutputReader, LinesAndEndsOfLines) {
    struct Case {
        std::string_view bytes;
        std::vector<std::string> texts;  // what follows "sing-box: " in the tail
    };
    const std::vector<Case> cases = {
        {"abc\r\n", {"abc"}},
        {"abc\r", {"abc\r"}},            // a carriage return without a line feed stays
        {"a\r\rb\n", {"a\r\rb"}},        // only one CR before the LF goes
        {"\n\nz", {"", "", "z"}},        // empty lines, and a last line without LF
        {"first\nsecond\n", {"first", "second"}},
        {"", {}},
        {"ok\n\xff\xfe\nlater\n", {"ok"}},  // invalid UTF-8 ends the stream there
        {"ok\nhalf \xe2\x82", {"ok"}},       // a cut sequence at the end too
        {"привет\n", {"привет"}},
    };
    for (const auto& c : cases) expect_stderr_texts(c.bytes, c.texts, c.bytes);
}

// A line longer than kMaxEngineLine is forwarded as its first bytes, ended
// on a whole character, and a note of its length; the lines after it as
// they are. What is cut off must be UTF-8 as well.
TEST(EngineOutputReader, LongLinesAreCut) {
    const std::string max(kMaxEngineLine, 'a');
    const std::string e_acute = "\xc3\xa9";
    struct Case {
        std::string what;
        std::string bytes;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"exactly the longest, CR LF", max + "\r\nnext\n", {max, "next"}},
        {"one byte more", max + "b\nnext\n", {max + " … [line cut to 16384 of 16385 bytes]", "next"}},
        {"a mebibyte", std::string(1 << 20, 'x') + "\r\nnext\n",
         {std::string(kMaxEngineLine, 'x') + " … [line cut to 16384 of 1048576 bytes]", "next"}},
        {"a character across the cut", std::string(kMaxEngineLine - 1, 'a') + e_acute + std::string(40000, 'b') + "\n",
         {std::string(kMaxEngineLine - 1, 'a') + " … [line cut to 16383 of 56385 bytes]"}},
        {"the last line, long and without a feed", "first\n" + std::string(20000, 'z'),
         {"first", std::string(kMaxEngineLine, 'z') + " … [line cut to 16384 of 20000 bytes]"}},
        {"bad UTF-8 in the part cut off", "ok\n" + max + std::string(1000, 'c') + "\xff" + "\nlater\n", {"ok"}},
        {"a character cut short at the line's end", "ok\n" + max + "cc\xe2\x82\nlater\n", {"ok"}},
    };
    for (const auto& c : cases) expect_stderr_texts(c.bytes, c.texts, c.what);
}

// A line of half a gibibyte passes through what one line may hold: the peak
// memory grows by far less than the line.
TEST(EngineOutputReader, ALineOfAnyLengthCostsBoundedMemory) {
    const long before = testing::peak_resident_kib();
    if (before < 0) GTEST_SKIP() << "the system does not tell the peak memory";
    auto pipe = platform::make_pipe();
    ASSERT_TRUE(pipe);
    constexpr std::size_t kLine = std::size_t{512} << 20;
    std::thread writer([&] {
        const std::string block(1 << 16, 'y');
        for (std::size_t sent = 0; sent < kLine; sent += block.size()) {
            if (!pipe->write_end.write_all(block)) break;
        }
        (void)pipe->write_end.write_all("\nafter\n");
        pipe->write_end.close();
    });
    EventRecorder log;
    engine_output_reader(log.make_app(), "sing-box", "stdout", std::move(pipe->read_end), nullptr);
    writer.join();
    const long after = testing::peak_resident_kib();
    ASSERT_EQ(log.events().size(), 2u);
    EXPECT_NE(log.events()[0].payload.find(" … [line cut to 16384 of 536870912 bytes]"), std::string::npos);
    EXPECT_EQ(log.events()[1].payload, R"({"line":"sing-box/stdout: after","stream":"stdout"})");
    std::printf("peak memory: %ld KiB before, %ld KiB after a line of %zu KiB\n", before, after, kLine >> 10);
    EXPECT_LT(after - before, 64 * 1024);
}

TEST(EngineOutputReader, StandardOutputIsEmittedOnly) {
    auto outcome = read_through("xray", "stdout", "hello\n", false);
    EXPECT_EQ(outcome.lines, std::vector<std::string>{"xray/stdout: hello"});
}

TEST(StderrTail, KeepsTheLastSixtyInOrder) {
    std::string many;
    for (int i = 1; i <= 61; ++i) many += "l" + std::to_string(i) + "\n";
    auto outcome = read_through("xray", "stderr", many, true);
    ASSERT_EQ(outcome.lines.size(), 61u);  // every line is still emitted
    ASSERT_EQ(outcome.tail.size(), 60u);
    EXPECT_EQ(outcome.tail.front(), "xray: l2");
    EXPECT_EQ(outcome.tail.back(), "xray: l61");

    StderrTail tail;
    for (int i = 1; i <= 5; ++i) tail.append("e" + std::to_string(i));
    EXPECT_EQ(tail.last(5), (std::vector<std::string>{"e1", "e2", "e3", "e4", "e5"}));
    EXPECT_EQ(tail.last(3), (std::vector<std::string>{"e3", "e4", "e5"}));
    EXPECT_EQ(tail.last(9)->size(), 5u);
}

TEST(StderrTail, PoisonedStoresNothingButLinesAreStillEmitted) {
    auto tail = std::make_shared<StderrTail>();
    tail->append("before");
    try {
        auto guard = tail->entries.lock();
        throw std::runtime_error("failed while holding the tail");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(tail->last(5));

    auto pipe = platform::make_pipe();
    ASSERT_TRUE(pipe);
    ASSERT_TRUE(pipe->write_end.write_all("after\n"));
    pipe->write_end.close();
    EventRecorder log;
    tail->writer_started();
    engine_output_reader(log.make_app(), "sing-box", "stderr", std::move(pipe->read_end), tail);
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0].payload, R"({"line":"sing-box/stderr: after","stream":"stderr"})");
}

// After a line that is not UTF-8 nothing more is forwarded, but the stream is
// still drained: an engine that keeps writing is neither blocked by a full
// pipe nor broken by a closed one.
TEST(EngineOutputReader, KeepsDrainingAfterInvalidUtf8) {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    auto pipe = platform::make_pipe();
    ASSERT_TRUE(pipe);
    bool all_written = false;
    std::thread writer([&] {
        std::string more(256 * 1024, 'x');
        more += "\n";
        all_written = pipe->write_end.write_all("bad \xc3\x28\n").has_value() &&
                      pipe->write_end.write_all(more).has_value();
        pipe->write_end.close();
    });
    EventRecorder log;
    engine_output_reader(log.make_app(), "sing-box", "stdout", std::move(pipe->read_end), nullptr);
    writer.join();
    EXPECT_TRUE(all_written);
    EXPECT_TRUE(log.events().empty());
}

}  // namespace
}  // namespace tesmir::backend
