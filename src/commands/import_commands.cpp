#include "src/commands/import_commands.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/profile.hpp"
#include "core/subscription.hpp"
#include "core/text.hpp"
#include "core/usage.hpp"
#include "src/commands/args.hpp"

namespace tesmir::app {
namespace {

// Room the answer keeps beyond its end for the envelope it travels in
// ({"ok":…} to the page), which is then put around it in place.
constexpr std::size_t kEnvelopeRoom = 16;

// The profiles written as a JSON array straight into the answer's own text
// as they are read: no list of profiles is held, no profile is read twice and
// the answer is not copied as it grows. Its room is judged from how much
// answer the text gave for the bytes read so far, so a body of one shape
// takes one block of about the answer's size.
class Answer final : public core::ProfileSink {
public:
    Answer(std::string_view head, std::string_view tail) : tail_(tail) {
        out_.reserve(head.size() + 1 + tail.size() + kEnvelopeRoom + kFirstRoom);
        out_ += head;
        out_ += '[';
        begin_ = mark_size_ = out_.size();
    }

    void add(core::Profile& profile, std::size_t read, std::size_t total) override {
        const std::size_t need = core::profile_json_room(profile) + 1;
        if (out_.capacity() - out_.size() < need + tail_.size() + 1 + kEnvelopeRoom) grow(need, total);
        const std::size_t size = out_.size();
        out_.resize_and_overwrite(size + need, [&](char* data, std::size_t) {
            char* to = data + size;
            if (size != begin_) *to++ = ',';
            return static_cast<std::size_t>(core::write_profile_json(profile, to) - data);
        });
        last_read_ = read;
    }

    void discard() override {
        out_.resize(begin_);
        mark_size_ = begin_;
        mark_read_ = last_read_ = 0;
    }

    std::string finish() && {
        out_ += ']';
        out_ += tail_;
        return std::move(out_);
    }

private:
    static constexpr std::size_t kFirstRoom = 16 << 10;

    void grow(std::size_t need, std::size_t total) {
        // The answer's bytes for each byte read since the room last grew,
        // over what is left to read, with a little to spare; never less than
        // an eighth more, so that a text whose yield keeps rising is still
        // copied only a bounded number of times.
        const std::size_t size = out_.size();
        const std::size_t read = std::max(last_read_, mark_read_ + 1);
        const double rate = static_cast<double>(size - mark_size_) / static_cast<double>(read - mark_read_);
        const double rest = rate * static_cast<double>(total > read ? total - read : 0) * 1.03;
        const std::size_t fixed = need + tail_.size() + 1 + kEnvelopeRoom + kFirstRoom;
        const std::size_t room = size + fixed + std::max(static_cast<std::size_t>(rest), size / 8);
        out_.reserve(room);
        mark_size_ = size;
        mark_read_ = read;
    }

    std::string out_;
    std::string_view tail_;
    std::size_t begin_ = 0;      // where the first profile goes
    std::size_t mark_size_ = 0;  // the answer's size and the bytes read when the room last grew
    std::size_t mark_read_ = 0;
    std::size_t last_read_ = 0;  // the bytes read behind the last profile written
};

std::string profiles_answer(std::string_view body, std::string_view head, std::string_view tail) {
    Answer answer(head, tail);
    core::read_subscription(body, answer);
    return std::move(answer).finish();
}

}  // namespace

InvokeResult import_subscription_cmd(CommandContext&, const core::Json& args) {
    auto body = string_view_arg(args, "import_subscription", "body");
    if (!body) return std::unexpected(std::move(body.error()));
    return profiles_answer(*body, "", "");
}

InvokeResult parse_sub_cmd(CommandContext&, const core::Json& args) {
    auto body = string_view_arg(args, "parse_sub", "body");
    if (!body) return std::unexpected(std::move(body.error()));
    auto userinfo = optional_string_arg(args, "parse_sub", "userinfo");
    if (!userinfo) return std::unexpected(std::move(userinfo.error()));

    std::string tail = R"(,"userinfo":)";
    // A blank header means none; a present one is parsed as received.
    if (*userinfo && !core::trim_unicode(**userinfo).empty()) {
        core::usage_to_json(core::parse_userinfo(**userinfo), tail);
    } else {
        tail += "null";
    }
    tail += '}';
    return profiles_answer(*body, R"({"servers":)", tail);
}

}  // namespace tesmir::app
