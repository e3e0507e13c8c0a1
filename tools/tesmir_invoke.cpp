// tesmir-invoke: the page's commands without a window. One request a line on
// standard input, {"cmd": NAME, "args": {...}}; one answer a line on standard
// output, {"ok": RESULT} or {"err": TEXT}, in order. Every event the commands
// emit (engine output among them, from other threads) is a line of its own,
// {"event": NAME, "payload": PAYLOAD}.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "src/backend/app_state.hpp"
#include "src/commands/commands.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "src/headless_app_handle.hpp"
#include "tools/invoke_session.hpp"
#ifdef TESMIR_HAVE_TRAY
#include "src/tray/update_tray.hpp"
#endif
#ifdef TESMIR_HAVE_UPDATER
#include "src/updater/update_commands.hpp"
#endif

namespace {

struct Options {
    std::optional<std::string> data_dir;
    std::optional<std::string> resource_dir;
};

void usage() { std::cerr << "usage: tesmir-invoke [--data-dir DIR] [--resource-dir DIR]\n"; }

// Answers and events come from different threads; each line goes out whole.
std::mutex& stdout_mutex() {
    static std::mutex mutex;
    return mutex;
}

void write_line(std::string line) {
    line += '\n';
    std::lock_guard lock(stdout_mutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void answer(const tesmir::app::InvokeResult& result) {
    std::lock_guard lock(stdout_mutex());
    tesmir::tools::write_answer(result, [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
    std::fflush(stdout);
}

void print_event(std::string_view event, std::string_view payload) {
    std::string line = "{\"event\":";
    tesmir::core::append_json_string(line, event);
    line += ",\"payload\":";
    line += payload.empty() ? std::string_view("null") : payload;
    line += "}";
    write_line(std::move(line));
}

// Ends at once: reader threads of running engines may still be printing, and
// nothing should be torn down under them.
[[noreturn]] void finish(int code) {
    std::lock_guard lock(stdout_mutex());
    std::fflush(stdout);
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    // What an engine leaves behind is handed to us, so a disconnect stops it.
    tesmir::platform::adopt_orphaned_descendants();
    // The same bytes in and out on every system.
    tesmir::platform::use_binary_standard_streams();
    const auto arguments = tesmir::platform::utf8_arguments(argc, argv);
    Options options;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string_view arg = arguments[i];
        if ((arg == "--data-dir" || arg == "--resource-dir") && i + 1 < arguments.size()) {
            (arg == "--data-dir" ? options.data_dir : options.resource_dir) = arguments[++i];
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }

    tesmir::backend::BackendFolders folders;
    if (options.data_dir) folders.data_dir = tesmir::platform::path_from_utf8(*options.data_dir);
    if (options.resource_dir) folders.resource_dir = tesmir::platform::path_from_utf8(*options.resource_dir);
    auto state = tesmir::backend::make_backend(folders);
    if (!state) {
        std::cerr << "tesmir-invoke: " << state.error() << "\n";
        return 1;
    }
    auto app = std::make_shared<tesmir::app::HeadlessAppHandle>(print_event);

    tesmir::app::CommandContext context;
    context.app = app;
    context.state = state->get();
#ifdef TESMIR_HAVE_TRAY
    tesmir::tray::attach_tray_port(context.ports);
#endif
#ifdef TESMIR_HAVE_UPDATER
    tesmir::updater::attach_update_port(context.ports);
#endif
    // Large blocks straight from the system, not a character at a time
    // through a stream: a request can be a whole subscription.
    tesmir::tools::RequestLines lines(tesmir::platform::read_standard_input);
    std::string line;
    while (lines.next(line)) {
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        answer(tesmir::tools::handle_request_line(context, line));
        if (auto code = app->exit_code()) finish(*code);
    }
    finish(0);
}
