// How tesmir-invoke handles one request line, apart from its standard input
// and output, so that a benchmark can run exactly the same steps.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "src/commands/commands.hpp"

namespace tesmir::tools {

// Request lines out of a byte stream read in large blocks. Each line is
// handed over without its line feed (nor a carriage return before it); a long
// line is handed over in the very block it was read into, so a large request
// is never copied on its way in.
class RequestLines {
public:
    // Reads up to `size` bytes into `buffer`, waiting only until some are
    // there; 0 at the end.
    using Read = std::function<std::size_t(char* buffer, std::size_t size)>;

    explicit RequestLines(Read read) : read_(std::move(read)) {}

    // The next line into `line`; false at the end of the input. A last line
    // without a line feed counts.
    bool next(std::string& line);

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;

    void fill();
    void take(std::size_t line_end, std::size_t next_start, std::string& line);

    Read read_;
    std::string buffer_;       // bytes read: the unread ones from start_ on
    std::size_t start_ = 0;
    std::size_t scanned_ = 0;  // unread bytes already known to hold no line feed
    bool ended_ = false;
};

// {"cmd": NAME, "args": {...}} read and run. The line's own memory is given
// back once it is parsed, before the command runs: a subscription body is
// then held once (in the parsed request), not twice.
[[nodiscard]] app::InvokeResult handle_request_line(app::CommandContext& context, std::string& line);

// The answer's line, {"ok":RESULT} or {"err":TEXT} and a line feed, handed to
// `write` piece by piece: the result, however large, is not copied.
void write_answer(const app::InvokeResult& result, const std::function<void(std::string_view)>& write);

}  // namespace tesmir::tools
