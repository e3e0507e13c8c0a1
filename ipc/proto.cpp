/*
 * Encodes requests into single-line JSON frames, decodes reply and event lines, and buffers the
 * incoming byte stream into lines. Decoding reads the top-level value through a streaming
 * JsonReader. The message's Family matches the tag member to a variant index, and the other
 * members are held as parsed values. Once the whole value is read, a RecordShape table turns them
 * into Slots, which Family::build moves into the message. The object form matches members by name
 * and the array form by position, both against the same field tables. FrameReader keeps unread
 * bytes between calls, and read_frame joins it to the decoder.
 */
#include "ipc/proto.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace tesmir::ipc {
namespace {

using core::Json;

// ---- Records -------------------------------------------------------------

enum class FieldKind { RequiredText, OptionalText, OptionalU32 };

// The order of each field table is the record's declaration order: the array form reads elements
// in it, and the builders read slots by its index.
struct Field {
    std::string_view name;
    FieldKind kind;
};

// One decoded member: a text or a number, or nothing when absent.
struct Slot {
    // Only the member matching the field's kind is ever set; both stay empty for an absent or null
    // optional member.
    std::optional<std::string> text;
    std::optional<std::uint32_t> number;
};

// These indexes must match status_from_slots, which takes state from slot 0 and pid's number from
// slot 3.
constexpr std::array<Field, 5> kStatusFields{{
    {"state", FieldKind::RequiredText},
    {"engine", FieldKind::OptionalText},
    {"profile_name", FieldKind::OptionalText},
    {"pid", FieldKind::OptionalU32},
    {"message", FieldKind::OptionalText},
}};
constexpr std::array<Field, 1> kPongFields{{{"version", FieldKind::RequiredText}}};
constexpr std::array<Field, 1> kErrorFields{{{"message", FieldKind::RequiredText}}};
constexpr std::array<Field, 2> kLogFields{{{"stream", FieldKind::RequiredText}, {"line", FieldKind::RequiredText}}};

// A record's shape: its members and how the array form names it.
struct RecordShape {
    std::span<const Field> fields;
    std::string_view seq_name;  // "struct SvcStatus", "struct variant Response::Pong", ...
};

// Non-tag members are held until the whole object is read, since the tag may come after them and
// only the tag says which fields apply.
struct HeldMember {
    std::string name;
    Json value;
};

using Slots = std::vector<Slot>;
using Decoded = std::expected<Slots, std::string>;

// Texts are moved out of the parsed value: a reply may carry megabytes.
std::optional<std::string> decode_field(const Field& field, Json& value, Slot& slot) {
    // Returns an error message on failure and nullopt on success. Only the optional kinds accept
    // null, so a required text given null fails as a wrong type.
    switch (field.kind) {
        case FieldKind::RequiredText:
            if (!value.is_string()) return core::invalid_type(value, "a string");
            // Moving out leaves the held value empty, so each value is decoded at most once.
            slot.text = std::move(value.get_ref<std::string&>());
            return std::nullopt;
        case FieldKind::OptionalText:
            if (value.is_null()) return std::nullopt;
            if (!value.is_string()) return core::invalid_type(value, "a string");
            slot.text = std::move(value.get_ref<std::string&>());
            return std::nullopt;
        case FieldKind::OptionalU32: {
            if (value.is_null()) return std::nullopt;
            auto number = core::read_u32(value);
            if (!number) return std::move(number.error());
            slot.number = *number;
            return std::nullopt;
        }
    }
    // Reached only for a kind outside the enumeration, and it reports no failure.
    return std::nullopt;
}

// Members in the order of the line: each named one is decoded where it stands,
// a second one of a name is refused there; then the first missing required
// member in declaration order.
Decoded record_from_members(const RecordShape& shape, std::vector<HeldMember>& members) {
    Slots slots(shape.fields.size());
    std::vector<bool> seen(shape.fields.size(), false);
    // A member whose name is not in the shape matches no field and is ignored, even when repeated.
    for (auto& member : members) {
        for (std::size_t i = 0; i < shape.fields.size(); ++i) {
            if (member.name != shape.fields[i].name) continue;
            // The second occurrence is refused before it is decoded:
            // {"kind":"pong","version":"1","version":2} fails as a duplicate of version, not as a
            // wrong type.
            if (seen[i]) return std::unexpected(core::duplicate_field(shape.fields[i].name));
            seen[i] = true;
            if (auto failure = decode_field(shape.fields[i], member.value, slots[i])) {
                return std::unexpected(std::move(*failure));
            }
            // Field names within a shape are distinct, so the first match is the only one.
            break;
        }
    }
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        // Optional fields left unseen stay empty. For a log record missing both members, stream is
        // reported, as it comes first.
        if (!seen[i] && shape.fields[i].kind == FieldKind::RequiredText) {
            return std::unexpected(core::missing_field(shape.fields[i].name));
        }
    }
    return slots;
}

// 1 gives "1 element", and 5 gives "5 elements".
std::string elements_text(std::size_t count) {
    return fmt::format("{} element{}", count, count == 1 ? "" : "s");
}

// The array form: every member by position, none left out.
Decoded record_from_elements(const RecordShape& shape, std::vector<Json>& elements) {
    const std::size_t count = shape.fields.size();
    Slots slots(count);
    // Elements are decoded in order as they are counted, so a wrong type in an early element is
    // reported before a short array is. For a status with three elements, elements 0 to 2 are
    // decoded and then the length error carries 3.
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= elements.size()) {
            return std::unexpected(
                core::invalid_length(i, fmt::format("{} with {}", shape.seq_name, elements_text(count))));
        }
        if (auto failure = decode_field(shape.fields[i], elements[i], slots[i])) {
            return std::unexpected(std::move(*failure));
        }
    }
    // Extra elements are reported only after every expected one has decoded, with the full element
    // count.
    if (elements.size() > count) {
        return std::unexpected(core::invalid_length(elements.size(), elements_text(count) + " in sequence"));
    }
    return slots;
}

// slots[0] always holds a text here, because state is required and both record builders fail when
// it is missing.
SvcStatus status_from_slots(Slots& slots) {
    return SvcStatus{std::move(*slots[0].text), std::move(slots[1].text), std::move(slots[2].text), slots[3].number,
                     std::move(slots[4].text)};
}

// ---- Families ------------------------------------------------------------

template <class Message>
struct Family;

template <>
struct Family<Response> {
    static constexpr std::string_view kTag = "kind";
    static constexpr std::string_view kExpecting = "internally tagged enum Response";

    // The indices follow the order of Response's alternatives, which build relies on. This
    // function yields only 0, 1 or 2, so the default branches of shape and build see only 2.
    static std::optional<int> variant(std::string_view value) {
        if (value == "pong") return 0;
        if (value == "status") return 1;
        if (value == "error") return 2;
        return std::nullopt;
    }
    static std::string unknown(std::string_view value) {
        return core::unknown_variant(value, {"pong", "status", "error"});
    }
    static RecordShape shape(int variant) {
        switch (variant) {
            case 0: return {kPongFields, "struct variant Response::Pong"};
            case 1: return {kStatusFields, "struct SvcStatus"};
            default: return {kErrorFields, "struct variant Response::Error"};
        }
    }
    static Response build(int variant, Slots& slots) {
        switch (variant) {
            // slots[0].text is set, because version is a required member.
            case 0: return PongReply{std::move(*slots[0].text)};
            case 1: return status_from_slots(slots);
            default: return ErrorReply{std::move(*slots[0].text)};
        }
    }
};

template <>
struct Family<Event> {
    static constexpr std::string_view kTag = "event";
    static constexpr std::string_view kExpecting = "internally tagged enum Event";

    // Event's indices are 0 for log and 1 for status, matching the order of its alternatives.
    static std::optional<int> variant(std::string_view value) {
        if (value == "log") return 0;
        if (value == "status") return 1;
        return std::nullopt;
    }
    static std::string unknown(std::string_view value) { return core::unknown_variant(value, {"log", "status"}); }
    static RecordShape shape(int variant) {
        return variant == 0 ? RecordShape{kLogFields, "struct variant Event::Log"}
                            : RecordShape{kStatusFields, "struct SvcStatus"};
    }
    static Event build(int variant, Slots& slots) {
        if (variant == 0) return LogEvent{std::move(*slots[0].text), std::move(*slots[1].text)};
        return status_from_slots(slots);
    }
};

// A structural failure: the reader's message with where it stopped.
std::unexpected<std::string> at(const core::JsonReader& reader, std::string message) {
    // The reader adds where it stopped to the message, so tag and structure failures carry a
    // position.
    return std::unexpected(reader.error_here(std::move(message)).text());
}

// The reader's own errors already carry their position.
std::unexpected<std::string> positioned(const core::JsonError& error) { return std::unexpected(error.text()); }

// The tag's value: a text naming one of the family's variants.
template <class Message>
std::expected<int, std::string> tag_variant(const core::JsonReader& reader, const Json& value) {
    using F = Family<Message>;
    // A tag that is not a string, such as 5, fails as a wrong type before any name is compared.
    if (!value.is_string()) return at(reader, core::invalid_type(value, "variant identifier"));
    const auto& text = value.get_ref<const std::string&>();
    auto variant = F::variant(text);
    if (!variant) return at(reader, F::unknown(text));
    return *variant;
}

// The record is decoded once the whole value has been read, and only then is
// the rest of the line looked at, so a record's failure wins over trailing
// characters.
template <class Message>
std::expected<Message, std::string> finish(core::JsonReader& reader, int variant, Decoded decoded) {
    // A pong object missing version and followed by stray text reports the missing field, because
    // the record is checked before finish looks past the value.
    TESMIR_RETURN_IF_ERROR(decoded);
    if (auto end = reader.finish(); !end) return positioned(end.error());
    return Family<Message>::build(variant, *decoded);
}

template <class Message>
std::expected<Message, std::string> decode_object(core::JsonReader& reader) {
    using F = Family<Message>;
    // Members are read one at a time, each key and then its value, until the key comes back as
    // nullopt at the object's end.
    if (auto entered = reader.enter_object(); !entered) return positioned(entered.error());
    std::vector<HeldMember> held;
    std::optional<int> variant;
    for (;;) {
        auto key = reader.next_member_key();
        if (!key) return positioned(key.error());
        if (!*key) break;
        // The tag is taken out of the members, so it never reaches the record; a second tag member
        // is refused where it stands.
        if (**key == F::kTag) {
            if (variant) return at(reader, core::duplicate_field(F::kTag));
            auto value = reader.read_member_value();
            if (!value) return positioned(value.error());
            auto named = tag_variant<Message>(reader, *value);
            TESMIR_RETURN_IF_ERROR(named);
            variant = *named;
            continue;
        }
        auto value = reader.read_member_value();
        if (!value) return positioned(value.error());
        held.push_back(HeldMember{std::move(**key), std::move(*value)});
    }
    // A missing tag is reported only after the whole object has been read.
    if (!variant) return at(reader, core::missing_field(F::kTag));
    return finish<Message>(reader, *variant, record_from_members(F::shape(*variant), held));
}

// The array form: the tag value, then the members in declaration order.
template <class Message>
std::expected<Message, std::string> decode_array(core::JsonReader& reader) {
    using F = Family<Message>;
    if (auto entered = reader.enter_array(); !entered) return positioned(entered.error());
    // An empty array has no tag and fails as a missing tag field.
    auto more = reader.next_element();
    if (!more) return positioned(more.error());
    if (!*more) return at(reader, core::missing_field(F::kTag));
    auto tag = reader.read_value();
    if (!tag) return positioned(tag.error());
    auto variant = tag_variant<Message>(reader, *tag);
    TESMIR_RETURN_IF_ERROR(variant);
    // The remaining elements are collected whole before the record is matched against them by
    // position.
    std::vector<Json> elements;
    for (;;) {
        more = reader.next_element();
        if (!more) return positioned(more.error());
        if (!*more) break;
        auto value = reader.read_value();
        if (!value) return positioned(value.error());
        elements.push_back(std::move(*value));
    }
    return finish<Message>(reader, *variant, record_from_elements(F::shape(*variant), elements));
}

template <class Message>
std::expected<Message, std::string> decode_message(std::string_view text) {
    core::JsonReader reader(text);
    // The first non-space character picks the form. Any other value is read whole only to name its
    // type in the error, so a string or a number fails as not being the enum.
    const int next = reader.skip_white_space();
    if (next == '{') return decode_object<Message>(reader);
    if (next == '[') return decode_array<Message>(reader);
    auto value = reader.read_value();
    if (!value) return positioned(value.error());
    return at(reader, core::invalid_type(*value, Family<Message>::kExpecting));
}

// ---- Frames --------------------------------------------------------------

constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// Starts the object with the cmd tag; encode_frame adds the members and the closing brace.
void append_tag(std::string& out, std::string_view cmd) {
    out += "{\"cmd\":";
    core::append_json_string(out, cmd);
}

}  // namespace

std::string encode_frame(const Request& request) {
    std::string out;
    // This is enough for the frames without members; a connect frame grows the string as its
    // profile is written.
    out.reserve(128);
    struct Encoder {
        std::string& out;
        void operator()(const PingRequest&) const { append_tag(out, "ping"); }
        void operator()(const ConnectRequest& connect) const {
            append_tag(out, "connect");
            out += ",\"profile\":";
            core::profile_to_json(connect.profile, out);
            out += ",\"opts\":";
            core::tun_options_to_json(connect.opts, out);
        }
        void operator()(const DisconnectRequest&) const { append_tag(out, "disconnect"); }
        void operator()(const StatusRequest&) const { append_tag(out, "status"); }
        void operator()(const SubscribeRequest&) const { append_tag(out, "subscribe"); }
    };
    std::visit(Encoder{out}, request);
    // A ping gives {"cmd":"ping"} followed by a line feed.
    out += "}\n";
    return out;
}

std::expected<Response, std::string> decode_response(std::string_view text) {
    return decode_message<Response>(text);
}

std::expected<Event, std::string> decode_event(std::string_view text) { return decode_message<Event>(text); }

std::string frame_too_long_text(std::size_t max_line) {
    return fmt::format("service sent a line longer than {} bytes", max_line);
}

// A zero capacity becomes 1 so that every read is offered at least one byte, since a read into no
// room could return 0 and look like the end of the stream.
FrameReader::FrameReader(std::size_t capacity, std::size_t max_line)
    : capacity_(capacity == 0 ? 1 : capacity), max_line_(max_line) {}

std::expected<std::string_view, std::string> FrameReader::next_line(ByteSource& source) {
    // A buffer grown for one very long line does not stay that large for the
    // rest of a long-lived connection.
    constexpr std::size_t kKeepAtMost = std::size_t{1} << 20;
    // This happens only when the held bytes fit in capacity_: they are copied to the front of a
    // fresh string of capacity_ bytes, and the indices are shifted to match.
    if (buffer_.size() > kKeepAtMost && end_ - begin_ <= capacity_) {
        std::string smaller(buffer_, begin_, end_ - begin_);
        smaller.resize(capacity_);
        buffer_ = std::move(smaller);
        end_ -= begin_;
        begin_ = 0;
    }
    std::size_t scanned = begin_;  // no line feed in [begin_, scanned)
    for (;;) {
        // Each pass searches only the bytes that are new since the last, so a long line arriving
        // in pieces is scanned once in total.
        const void* feed = std::memchr(buffer_.data() + scanned, '\n', end_ - scanned);
        // The length leaves out the line feed; without one it counts every held byte.
        const std::size_t length =
            feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - buffer_.data()) - begin_
                            : end_ - begin_;
        // A line of exactly max_line_ bytes plus its line feed passes. With max_line_ at 1048576,
        // 1048577 bytes held without a line feed fail at once, whatever would follow.
        if (length > max_line_) {
            // Nothing more of it is read, and what is held goes.
            std::string().swap(buffer_);
            begin_ = end_ = 0;
            return std::unexpected(frame_too_long_text(max_line_));
        }
        if (feed != nullptr) {
            // The view includes the line feed, and begin_ moves past it so the bytes after it stay
            // for the next call; the view holds because the buffer is not touched until then.
            const std::size_t stop = begin_ + length + 1;
            const std::string_view line(buffer_.data() + begin_, stop - begin_);
            begin_ = stop;
            return line;
        }
        scanned = end_;
        if (begin_ != 0) {
            // The partial line moves to the front once, before the buffer grows.
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            scanned -= begin_;
            begin_ = 0;
        }
        // The room for a read is kept at least capacity_: with capacity 8192, an empty buffer
        // grows to 8192 and a full one of 8192 grows to 16384. The lambda keeps the new length
        // without writing, since read_some fills that room.
        if (buffer_.size() - end_ < capacity_) {
            buffer_.resize_and_overwrite(std::max(buffer_.size() * 2, end_ + capacity_),
                                         [](char*, std::size_t n) { return n; });
        }
        auto filled = source.read_some(std::span<char>(buffer_.data() + end_, buffer_.size() - end_));
        if (!filled) {
            // After a failed read, the bytes held so far are dropped.
            begin_ = end_ = 0;
            return std::unexpected(std::move(filled.error()));
        }
        // At the end of the stream with nothing held, the view is empty, which read_frame treats
        // as the end; otherwise a final line without a line feed is returned.
        if (*filled == 0) {
            // The end of the stream: what is left is the last line.
            const std::string_view line(buffer_.data() + begin_, end_ - begin_);
            begin_ = end_ = 0;
            return line;
        }
        end_ += *filled;
    }
}

std::expected<void, std::string> FrameReader::read_line(ByteSource& source, std::string& line) {
    auto next = next_line(source);
    TESMIR_RETURN_IF_ERROR(next);
    line.append(*next);
    return {};
}

// Loops because write_some may take only part of the bytes; a write that takes none would
// otherwise loop forever, so it fails instead.
std::expected<void, std::string> write_frame(ByteSink& sink, const Request& request) {
    const std::string frame = encode_frame(request);
    std::span<const char> rest(frame.data(), frame.size());
    while (!rest.empty()) {
        auto written = sink.write_some(rest);
        TESMIR_RETURN_IF_ERROR(written);
        if (*written == 0) return std::unexpected(std::string("write zero"));
        rest = rest.subspan(*written);
    }
    return sink.flush();
}

template <class Message>
std::expected<std::optional<Message>, std::string> read_frame(FrameReader& reader, ByteSource& source) {
    auto line = reader.next_line(source);
    TESMIR_RETURN_IF_ERROR(line);
    // The view points into the reader's buffer and holds only until its next call. Every trailing
    // CR and LF is stripped, so a line ending in "}\r\n" decodes as ending in "}".
    std::string_view text = *line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    // A close and a blank line both end the stream.
    if (text.empty()) return std::optional<Message>{};
    // The decoder checks UTF-8 in the pass that reads each string, and any
    // other byte from 0x80 up is no JSON, so a line that decodes is UTF-8;
    // only a failure needs the whole line checked, as that message comes first.
    auto message = decode_message<Message>(text);
    if (!message) {
        // Invalid UTF-8 anywhere in the raw line, line end included, is reported instead of the
        // decoder's message.
        if (!core::is_valid_utf8(*line)) return std::unexpected(std::string(kInvalidUtf8));
        return std::unexpected(std::move(message.error()));
    }
    return std::optional<Message>{std::move(*message)};
}

// read_frame is defined only in this file, so these two families are the only ones the header's
// extern declarations make available.
template std::expected<std::optional<Response>, std::string> read_frame<Response>(FrameReader&, ByteSource&);
template std::expected<std::optional<Event>, std::string> read_frame<Event>(FrameReader&, ByteSource&);

}  // namespace tesmir::ipc
