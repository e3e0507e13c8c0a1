/*
 * Checks the line protocol of the service connection. encode_frame and write_frame turn each
 * request into one compact JSON line, while decode_response and decode_event turn a line into a
 * reply, an event or an exact error text. read_frame pulls lines off a byte stream through a
 * FrameReader that buffers what follows a line and enforces a length limit. MemorySource and
 * MemorySink play the connection, handing out or taking bytes in set-size chunks and failing with
 * a set message, so each test can vary chunking and errors. Outcomes are compared as the text
 * describe builds from a result.
 */
#include "ipc/proto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "tests/ipc/reply_texts.hpp"

namespace tesmir::ipc {
namespace {

using test_texts::describe;

// Bytes handed out in chunks of at most `chunk`, then the end; or an error
// once the bytes run out.
class MemorySource final : public ByteSource {
public:
    // The default chunk of 1 << 20 bytes is larger than any read buffer here, and an empty
    // error_at_end means the stream ends cleanly with a read of 0.
    explicit MemorySource(std::string bytes, std::size_t chunk = 1 << 20, std::string error_at_end = {})
        : bytes_(std::move(bytes)), chunk_(chunk), error_(std::move(error_at_end)) {}

    // Every call counts as a read, including those past the end. Once all bytes are handed out, it
    // returns the set error, or else 0, which the reader takes as the end. Otherwise it copies the
    // smallest of the buffer size, the chunk and what is left: 10 bytes with chunk 3 come out as
    // 3, 3, 3 and 1.
    std::expected<std::size_t, std::string> read_some(std::span<char> buffer) override {
        ++reads;
        if (at_ == bytes_.size()) {
            if (!error_.empty()) return std::unexpected(error_);
            return std::size_t{0};
        }
        const std::size_t n = std::min({buffer.size(), chunk_, bytes_.size() - at_});
        std::memcpy(buffer.data(), bytes_.data() + at_, n);
        at_ += n;
        return n;
    }

    // Lets a test bound how many fills a reader needed.
    int reads = 0;

private:
    std::string bytes_;
    std::size_t chunk_;
    std::string error_;
    std::size_t at_ = 0;

public:
    // Shows how far the reader has consumed the stream, so a test can check that it stopped early.
    [[nodiscard]] std::size_t taken() const { return at_; }
};

// Accepts at most `accept` bytes a write (0: none at all).
class MemorySink final : public ByteSink {
public:
    // A set error fails every write before any byte is taken, and accept 0 makes every write take
    // nothing.
    explicit MemorySink(std::size_t accept, std::string error = {}) : accept_(accept), error_(std::move(error)) {}

    // A write that takes 0 bytes is how write_frame is made to fail with "write zero".
    std::expected<std::size_t, std::string> write_some(std::span<const char> bytes) override {
        if (!error_.empty()) return std::unexpected(error_);
        const std::size_t n = std::min(accept_, bytes.size());
        written.append(bytes.data(), n);
        return n;
    }
    // Only counts calls, so tests can check that a failed frame is never flushed.
    std::expected<void, std::string> flush() override {
        ++flushes;
        return {};
    }

    std::string written;
    int flushes = 0;

private:
    std::size_t accept_;
    std::string error_;
};

// The texts hold CR, LF and quotes, and raw_xray has its members out of order with control
// characters inside. The encoded frame must escape all of these and still be one line; the
// expected frame shows raw_xray's members sorted, "a" before "b".
core::Profile sample_profile() {
    core::Profile profile;
    profile.name = "Line\r\nbreak \"quoted\"";
    core::Hysteria2 server;
    server.server = "h.example";
    server.port = 8443;
    server.password = "pa\nss";
    profile.outbound = server;
    profile.raw_xray = core::Json::parse(R"({"b":"\r","a":[1,{"c":"\n"}]})");
    return profile;
}

// Each request must encode to exactly the frame given. Unit requests carry only "cmd", and connect
// also carries the profile and the TUN options.
TEST(EncodeFrame, EveryRequestIsOneCompactLine) {
    const core::TunOptions opts = core::default_tun_options();
    const struct {
        Request request;
        std::string frame;
    } cases[] = {
        {PingRequest{}, "{\"cmd\":\"ping\"}\n"},
        {DisconnectRequest{}, "{\"cmd\":\"disconnect\"}\n"},
        {StatusRequest{}, "{\"cmd\":\"status\"}\n"},
        {SubscribeRequest{}, "{\"cmd\":\"subscribe\"}\n"},
        {ConnectRequest{sample_profile(), opts},
         R"({"cmd":"connect","profile":{"name":"Line\r\nbreak \"quoted\"","outbound":{"kind":"hysteria2",)"
         R"("server":"h.example","port":8443,"password":"pa\nss","sni":null,"insecure":false,"obfs_password":null},)"
         R"("raw_xray":{"a":[1,{"c":"\n"}],"b":"\r"}},"opts":{"tun_address":"172.19.0.1/30","stack":"gvisor",)"
         R"("strict_route":false,"mtu":9000,"interface_name":"tesmir","dns_remote":"https://1.1.1.1/dns-query",)"
         R"("dns_direct":"77.88.8.8"}})"
         "\n"},
    };
    for (const auto& c : cases) {
        const std::string frame = encode_frame(c.request);
        EXPECT_EQ(frame, c.frame);
        // Whatever the texts hold, the frame has one line end, its last byte.
        EXPECT_EQ(std::count(frame.begin(), frame.end(), '\n'), 1);
        // A CR or LF inside a text appears only in escaped form, never as a raw byte.
        EXPECT_EQ(frame.find('\r'), std::string::npos);
    }
}

// The status line is 17 bytes ({"cmd":"status"} plus LF). Taken 3 bytes at a time, it needs 6
// writes, the last of 2 bytes, and it must be flushed exactly once, after the last write.
TEST(WriteFrame, WritesInPiecesUntilDoneThenFlushes) {
    MemorySink sink(3);
    ASSERT_TRUE(write_frame(sink, StatusRequest{}));
    EXPECT_EQ(sink.written, "{\"cmd\":\"status\"}\n");
    EXPECT_EQ(sink.flushes, 1);
}

// A write that takes nothing, or one that fails, ends write_frame with that text and skips the
// flush.
TEST(WriteFrame, FailuresEndTheFrameUnflushed) {
    MemorySink takes_nothing(0);
    EXPECT_EQ(write_frame(takes_nothing, PingRequest{}).error(), "write zero");
    EXPECT_EQ(takes_nothing.flushes, 0);

    MemorySink broken(10, "Broken pipe (os error 32)");
    // The sink's error text comes back unchanged.
    EXPECT_EQ(write_frame(broken, PingRequest{}).error(), "Broken pipe (os error 32)");
    EXPECT_EQ(broken.flushes, 0);
}

// Positions are the column of the last byte read when the failure is found. For example,
// `{"state":"connected"}` is 21 bytes, so the missing `kind` is reported at column 21, its closing
// brace. In too_deep, the 33-byte prefix plus 127 '[' puts the failure at column 160, the last
// opening bracket; 126 brackets still decode.
TEST(DecodeResponse, Table) {
    const std::string deep_ok = "{\"kind\":\"pong\",\"version\":\"1\",\"x\":" + std::string(126, '[') +
                                std::string(126, ']') + "}";
    const std::string too_deep = "{\"kind\":\"pong\",\"version\":\"1\",\"x\":" + std::string(127, '[') +
                                 std::string(127, ']') + "}";
    const struct {
        std::string line;
        std::string result;
    } cases[] = {
        // Optional members left out and null read alike.
        {R"({"kind":"status","state":"connected"})", "status connected|-|-|-|-"},
        {R"({"kind":"status","state":"connected","engine":null,"profile_name":null,"pid":null,"message":null})",
         "status connected|-|-|-|-"},
        {R"({"kind":"status","state":"error","engine":"sing-box","profile_name":"Ä","pid":7,"message":"m"})",
         "status error|sing-box|Ä|7|m"},
        // The tag may come last; unknown members, however nested, are ignored.
        {R"({"state":"connecting","extra":{"a":[{"b":null}]},"kind":"status"})", "status connecting|-|-|-|-"},
        {" \t{\"kind\":\"pong\",\"version\":\"2.1\"} \t", "pong 2.1"},
        {R"({"kind":"error","message":"нет прав"})", "error reply нет прав"},
        {deep_ok, "pong 1"},
        // The array form: the tag, then every member in declaration order.
        {R"(["status","connected",null,null,null,null])", "status connected|-|-|-|-"},
        {R"(["pong","v"])", "pong v"},
        // pid is a u32.
        {R"({"kind":"status","state":"s","pid":0})", "status s|-|-|0|-"},
        {R"({"kind":"status","state":"s","pid":4294967295})", "status s|-|-|4294967295|-"},
        {R"({"kind":"status","state":"s","pid":-1})", "error: invalid value: integer `-1`, expected u32"},
        {R"({"kind":"status","state":"s","pid":4294967296})",
         "error: invalid value: integer `4294967296`, expected u32"},
        {R"({"kind":"status","state":"s","pid":1.5})", "error: invalid type: floating point `1.5`, expected u32"},
        {R"({"kind":"status","state":"s","pid":"7"})", "error: invalid type: string \"7\", expected u32"},
        // Member failures carry no position.
        {R"({"kind":"status"})", "error: missing field `state`"},
        {R"({"kind":"error"})", "error: missing field `message`"},
        {R"({"kind":"pong"})", "error: missing field `version`"},
        {R"({"kind":"status","state":null})", "error: invalid type: null, expected a string"},
        {R"({"kind":"status","state":"a","state":"b"})", "error: duplicate field `state`"},
        {R"({"kind":"status","engine":5,"state":"a"})", "error: invalid type: integer `5`, expected a string"},
        // A member's failure wins over what follows the object.
        {R"({"kind":"pong"} x)", "error: missing field `version`"},
        // Structure and tag failures carry the position.
        {R"({"kind":"pong","version":"1"}{"kind":"pong","version":"1"})", "error: trailing characters at line 1 column 30"},
        {R"({"state":"connected"})", "error: missing field `kind` at line 1 column 21"},
        {R"({"kind":"pong","kind":"pong","version":"1"})", "error: duplicate field `kind` at line 1 column 21"},
        {R"({"kind":"Status","state":"x"})",
         "error: unknown variant `Status`, expected one of `pong`, `status`, `error` at line 1 column 16"},
        {R"({"kind":"STATUS"})",
         "error: unknown variant `STATUS`, expected one of `pong`, `status`, `error` at line 1 column 16"},
        {R"({"kind":1})", "error: invalid type: integer `1`, expected variant identifier at line 1 column 9"},
        {R"({"event":"log","stream":"stdout","line":"x"})", "error: missing field `kind` at line 1 column 44"},
        {R"("x")", "error: invalid type: string \"x\", expected internally tagged enum Response at line 1 column 3"},
        {"null", "error: invalid type: null, expected internally tagged enum Response at line 1 column 4"},
        {"[]", "error: missing field `kind` at line 1 column 2"},
        {R"(["status","connected"])",
         "error: invalid length 1, expected struct SvcStatus with 5 elements"},
        {R"(["pong","v",1])", "error: invalid length 2, expected 1 element in sequence"},
        {"   ", "error: EOF while parsing a value at line 1 column 3"},
        {"\xEF\xBB\xBF{\"kind\":\"pong\",\"version\":\"1\"}", "error: expected value at line 1 column 1"},
        {R"({"kind":"pong","version":"1")", "error: EOF while parsing an object at line 1 column 28"},
        {R"({kind:"pong"})", "error: key must be a string at line 1 column 2"},
        {too_deep, "error: recursion limit exceeded at line 1 column 160"},
    };
    // Each line is decoded on its own, and it is printed when the outcome differs.
    for (const auto& c : cases) {
        EXPECT_EQ(describe(decode_response(c.line)), c.result) << c.line;
    }
}

// Events use the tag `event`, either `log` or `status`; the status event reads the same members as
// the status reply. The array form is accepted too. The unknown variant is reported at column 19,
// the end of `{"event":"progress"`.
TEST(DecodeEvent, Table) {
    const struct {
        std::string line;
        std::string result;
    } cases[] = {
        {R"({"event":"log","stream":"stderr","line":"a \"b\""})", "log stderr|a \"b\""},
        {R"({"line":"x","stream":"stdout","event":"log"})", "log stdout|x"},
        {R"({"event":"status","state":"connected","pid":9})", "status connected|-|-|9|-"},
        {R"({"event":"log","line":"x"})", "error: missing field `stream`"},
        {R"({"event":"log"})", "error: missing field `stream`"},
        {R"({"event":"progress"})", "error: unknown variant `progress`, expected `log` or `status` at line 1 column 19"},
        {R"({"kind":"status","state":"connected"})", "error: missing field `event` at line 1 column 37"},
        {R"({"event":"log","event":"log"})", "error: duplicate field `event` at line 1 column 22"},
        {"5", "error: invalid type: integer `5`, expected internally tagged enum Event at line 1 column 1"},
        {"[]", "error: missing field `event` at line 1 column 2"},
        {R"(["log","stdout","x"])", "log stdout|x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(decode_event(c.line)), c.result) << c.line;
    }
}

// Every outcome of read_frame on a stream, in order, until its end.
std::vector<std::string> read_all(const std::string& stream, std::size_t chunk, std::size_t capacity = kReadBufferSize) {
    MemorySource source(stream, chunk);
    FrameReader reader(capacity);
    std::vector<std::string> out;
    // Caps a case at 10 outcomes, so a reader that never reaches the end cannot loop forever;
    // after an error it keeps reading, since the reader goes on past a bad line.
    for (int guard = 0; guard < 10; ++guard) {
        auto frame = read_frame<Response>(reader, source);
        if (!frame) {
            out.push_back("error: " + frame.error());
            continue;
        }
        if (!*frame) {
            out.push_back("end");
            break;
        }
        // Wraps the frame in an expected value so that describe formats it the same way as a
        // decoded reply.
        out.push_back(describe(std::expected<Response, std::string>(**frame)));
    }
    return out;
}

// Each stream is read with chunks of 1, 3 and the full buffer size, so a line end split across
// reads, such as "\r" and "\n" in separate chunks, must give the same outcomes. A lone trailing
// "\r" counts as a line end, and the "  \n" line fails at column 2 because the line end is
// stripped first.
TEST(ReadFrame, LinesEndsAndTheEnd) {
    const std::string pong = R"({"kind":"pong","version":"1"})";
    using Outcomes = std::vector<std::string>;
    const struct {
        std::string stream;
        Outcomes outcomes;
    } cases[] = {
        {pong + "\n", {"pong 1", "end"}},
        {pong + "\r\n", {"pong 1", "end"}},
        {pong + "\n\r\n", {"pong 1", "end"}},
        {pong + "\r", {"pong 1", "end"}},
        // No line end at all, then the close: still the reply.
        {pong, {"pong 1", "end"}},
        {"", {"end"}},
        // A blank line ends the stream although more follows.
        {"\n" + pong + "\n", {"end"}},
        {"\r\n" + pong + "\n", {"end"}},
        {"\r", {"end"}},
        // Spaces are not blank; the reader goes on after a bad line.
        {"  \n" + pong + "\n", {"error: EOF while parsing a value at line 1 column 2", "pong 1", "end"}},
        {"\t" + pong + "\t\n", {"pong 1", "end"}},
        // Two lines: each read takes one, the rest stays buffered.
        {pong + "\n" + R"({"kind":"error","message":"m"})" + "\n", {"pong 1", "error reply m", "end"}},
        {"{\"kind\":\"pong\",\"version\":\"\xff\"}\n", {"error: stream did not contain valid UTF-8", "end"}},
    };
    for (const auto& c : cases) {
        for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, kReadBufferSize}) {
            EXPECT_EQ(read_all(c.stream, chunk), c.outcomes) << c.stream << " chunk " << chunk;
        }
    }
}

// The 100000-byte version is far longer than the buffer, so the reader must grow past it and then
// still find the second line in what it has left over.
TEST(ReadFrame, LineLongerThanTheBufferIsReadWhole) {
    const std::string version(100000, 'v');
    const std::string stream = R"({"kind":"pong","version":")" + version + "\"}\n" + R"({"kind":"error","message":"m"})";
    MemorySource source(stream, kReadBufferSize);
    FrameReader reader;
    auto first = read_frame<Response>(reader, source);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(std::get<PongReply>(**first).version, version);
    auto second = read_frame<Response>(reader, source);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(std::get<ErrorReply>(**second).message, "m");
    // 8192-byte fills, not one read per byte.
    EXPECT_LE(source.reads, static_cast<int>(stream.size() / kReadBufferSize) + 3);
}

// A line may hold up to the reader's limit before its line feed; past that
// it fails at once, without reading the rest.
TEST(ReadFrame, LinesPastTheLimitAreRefused) {
    const std::string pong = R"({"kind":"pong","version":"1"})";  // 29 bytes
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, kReadBufferSize}) {
        MemorySource fits(pong + "\r\n", chunk);
        // Buffer 16, limit 30: pong plus "\r" is exactly 30 bytes before the line feed, so the
        // line is at the limit and accepted.
        FrameReader reader(16, 30);
        auto frame = read_frame<Response>(reader, fits);
        EXPECT_TRUE(frame && *frame) << chunk;

        // Pong plus two spaces is 31 bytes before the line feed, one past the limit, and the
        // 100000 spaces after it must never be read.
        MemorySource too_long(pong + "  \n" + std::string(100000, ' '), chunk);
        FrameReader limited(16, 30);
        frame = read_frame<Response>(limited, too_long);
        ASSERT_FALSE(frame) << chunk;
        EXPECT_EQ(frame.error(), "service sent a line longer than 30 bytes");
        // Consumption may pass the limit by at most one chunk, or 32 bytes, whichever is larger,
        // which shows the reader stopped soon after the limit was crossed.
        EXPECT_LE(too_long.taken(), 30u + std::max<std::size_t>(chunk, 32)) << chunk;
    }
}

// The source hands out a partial line and then fails, so read_frame must return the source's text
// unchanged rather than a parse error. The Event type shows this holds apart from Response.
TEST(ReadFrame, ReadErrorsAreReturned) {
    MemorySource source("{\"kind\":", 1 << 20, "Connection reset by peer (os error 104)");
    FrameReader reader;
    auto frame = read_frame<Event>(reader, source);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), "Connection reset by peer (os error 104)");
}

}  // namespace
}  // namespace tesmir::ipc
