// What the service client's tests share: a run time for requests, and a reply
// or an event as a text to compare.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "ipc/client.hpp"
#include "ipc/proto.hpp"

namespace tesmir::ipc::test_texts {

// A failure to make one fails the test.
inline std::unique_ptr<asio::io_context> runtime() {
    auto io = make_runtime();
    EXPECT_TRUE(io) << io.error();
    return std::move(*io);
}

inline std::string status_text(const SvcStatus& s) {
    return fmt::format("status {}|{}|{}|{}|{}", s.state, s.engine.value_or("-"), s.profile_name.value_or("-"),
                       s.pid ? std::to_string(*s.pid) : "-", s.message.value_or("-"));
}

inline std::string describe(const std::expected<Response, std::string>& reply) {
    if (!reply) return "error: " + reply.error();
    struct Text {
        std::string operator()(const PongReply& p) const { return "pong " + p.version; }
        std::string operator()(const ErrorReply& e) const { return "error reply " + e.message; }
        std::string operator()(const SvcStatus& s) const { return status_text(s); }
    };
    return std::visit(Text{}, *reply);
}

inline std::string describe(const std::expected<Event, std::string>& event) {
    if (!event) return "error: " + event.error();
    if (const auto* log = std::get_if<LogEvent>(&*event)) return "log " + log->stream + "|" + log->line;
    return status_text(std::get<SvcStatus>(*event));
}

}  // namespace tesmir::ipc::test_texts
