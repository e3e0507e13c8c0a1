/*
 * Reads request lines in blocks of kBlock (1 MiB) through a read callback, runs each as a JSON
 * command, and writes the answer as one line. next searches the buffer for a line feed and calls
 * fill for more bytes until one appears or the input ends; take then hands out the line. start_,
 * scanned_ and ended_ are shared by these three methods. handle_request_line frees the line once
 * it is parsed, then dispatches.
 */
#include "tools/invoke_session.hpp"

#include <cstring>

#include "core/json.hpp"
#include "src/commands/debug_plan.hpp"

namespace tesmir::tools {

bool RequestLines::next(std::string& line) {
    for (;;) {
        // scanned_ skips bytes already searched, so a 3 MiB line is searched once across three
        // fills, not again from its start.
        const std::size_t from = start_ + scanned_;
        if (const void* feed = std::memchr(buffer_.data() + from, '\n', buffer_.size() - from)) {
            const auto at = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer_.data());
            take(at, at + 1, line);
            return true;
        }
        scanned_ = buffer_.size() - start_;
        if (ended_) {
            // At the end, only a non-empty unterminated tail counts as a last line; nothing left
            // means false.
            if (scanned_ == 0) return false;
            take(buffer_.size(), buffer_.size(), line);
            return true;
        }
        fill();
    }
}

void RequestLines::fill() {
    // The buffer is compacted only when it is fully consumed or more than half consumed, keeping
    // moves of unread bytes rare.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    const std::size_t old = buffer_.size();
    // The buffer grows by a block, and returning old + got trims it to what arrived; got == 0
    // marks the end.
    buffer_.resize_and_overwrite(old + kBlock, [&](char* data, std::size_t) {
        const std::size_t got = read_(data + old, kBlock);
        if (got == 0) ended_ = true;
        return old + got;
    });
}

void RequestLines::take(std::size_t line_end, std::size_t next_start, std::string& line) {
    const std::size_t length = line_end - start_;
    if (length <= kBlock) {
        line.assign(buffer_, start_, length);
        start_ = next_start;
    } else {
        // The line keeps the block; what follows it (less than a block) moves.
        std::string rest(buffer_, next_start);
        buffer_.resize(line_end);
        buffer_.erase(0, start_);
        line = std::move(buffer_);
        buffer_ = std::move(rest);
        start_ = 0;
    }
    scanned_ = 0;
    // Exactly one '\r' before the feed is dropped, so CRLF input gives the same lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

app::InvokeResult handle_request_line(app::CommandContext& context, std::string& line) {
    auto request = core::parse_json(line);
    // Swapping with an empty string frees the capacity, which clear() would keep.
    std::string().swap(line);
    if (!request) return std::unexpected("invalid request: " + request.error().text());
    if (!request->is_object()) return std::unexpected(std::string("invalid request: expected an object"));
    auto cmd = request->find("cmd");
    if (cmd == request->end() || !cmd->is_string()) {
        return std::unexpected(std::string("invalid request: missing string member \"cmd\""));
    }
    static const core::Json kNoArgs = core::Json::object();
    auto args = request->find("args");
    // A missing or null "args" becomes a shared empty object, so handlers always get an object.
    const core::Json& arguments = (args == request->end() || args->is_null()) ? kNoArgs : *args;
    const auto& name = cmd->get_ref<const std::string&>();
    // Not a page command: shows the engine documents a profile gives.
    if (name == "debug:plan") return app::debug_plan(arguments);
    return app::invoke_handler(context, name, arguments);
}

void write_answer(const app::InvokeResult& result, const std::function<void(std::string_view)>& write) {
    if (result) {
        write("{\"ok\":");
        write(*result);
        write("}\n");
        return;
    }
    std::string line = "{\"err\":";
    // The error text is escaped as a JSON string, while a result is written raw because it is
    // already JSON.
    core::append_json_string(line, result.error());
    line += "}\n";
    write(line);
}

}  // namespace tesmir::tools
