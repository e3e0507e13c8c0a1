/*
 * Parses absolute URLs whose scheme is not a special one, as a state machine after the URL
 * standard. prepare_input trims and cleans the text, then parse_url walks it byte by byte: each
 * State moves the pointer and gathers bytes in a shared buffer until a delimiter commits them to a
 * Url field. Hosts go through parse_non_special_host, which canonicalizes bracketed IPv6 with
 * parse_ipv6 and serialize_ipv6. Encode sets choose what each part escapes, and stop sets let a
 * state take a run of ordinary bytes in one step.
 */
#include "core/url.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstddef>
#include <string>

#include "core/result.hpp"
#include "core/text.hpp"

namespace tesmir::core {

namespace {

constexpr std::string_view msg_too_long = "URLs more than 4 GB are not supported";
constexpr std::string_view msg_no_base = "relative URL without a base";
constexpr std::string_view msg_empty_host = "empty host";
constexpr std::string_view msg_bad_port = "invalid port number";
constexpr std::string_view msg_bad_ipv6 = "invalid IPv6 address";
constexpr std::string_view msg_bad_host_char = "invalid domain character";
constexpr std::string_view msg_special = "special schemes are not supported";

// Positions and lengths of a URL must fit in 32 bits, as in the widely used
// parsers; a longer input is refused by its length before anything is copied.
constexpr std::size_t max_url_length = std::size_t{1} << 32;

// Percent-encode sets over ASCII; every byte from 0x80 up (the UTF-8 form of
// a non-ASCII character) is always encoded.
using EncodeSet = std::array<bool, 128>;

// With no base, the set starts as the C0 controls 0x00 to 0x1F plus DEL; with a base, it starts as
// a copy of it. The sets below therefore nest: userinfo_set holds all of path_set, and path_set
// all of query_set.
constexpr EncodeSet make_set(std::string_view extra, const EncodeSet* base = nullptr) {
    EncodeSet set{};
    if (base != nullptr) {
        set = *base;
    } else {
        for (std::size_t c = 0; c < 0x20; ++c) {
            set[c] = true;
        }
        set[0x7F] = true;
    }
    for (const char c : extra) {
        set[static_cast<unsigned char>(c)] = true;
    }
    return set;
}

// Only controls and DEL: used for opaque paths and hosts, where printable ASCII stays as written.
constexpr EncodeSet c0_control_set = make_set("");
constexpr EncodeSet fragment_set = make_set(" \"<>`");
constexpr EncodeSet query_set = make_set(" \"#<>");
constexpr EncodeSet path_set = make_set("?^`{}", &query_set);
constexpr EncodeSet userinfo_set = make_set("/:;=@[\\]^|", &path_set);

// For example a space becomes "%20" under query_set but stays a space under c0_control_set;
// escapes always use upper-case hex.
void percent_encode(std::string& out, char ch, const EncodeSet& set) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80 || set[b]) {
        out.push_back('%');
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0x0F]);
    } else {
        out.push_back(ch);
    }
}

// The bytes that end a run the parser may take whole in its current state.
using StopSet = std::array<bool, 256>;

constexpr StopSet make_stops(std::string_view stops) {
    StopSet set{};
    for (const char c : stops) {
        set[static_cast<unsigned char>(c)] = true;
    }
    return set;
}

// Each state stops at the bytes it must see one at a time. The host stops at brackets so the
// bracket flag is kept, and the opaque path at a blank, which needs a look ahead. The fragment has
// no stops and takes the rest in one step.
constexpr StopSet kAuthorityStops = make_stops("@/?#");
constexpr StopSet kHostStops = make_stops(":/?#[]");
constexpr StopSet kPathStops = make_stops("/?#");
constexpr StopSet kOpaquePathStops = make_stops("?# ");
constexpr StopSet kQueryStops = make_stops("#");
constexpr StopSet kNoStops = make_stops("");

// percent_encode over a run of bytes, appending the unencoded stretches whole.
void percent_encode_run(std::string& out, std::string_view run, const EncodeSet& set) {
    // `start` is the first byte not yet copied, and each encoded byte flushes the stretch before
    // it: "a b" under query_set appends "a", then "%20", then "b".
    std::size_t start = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
        const auto b = static_cast<unsigned char>(run[i]);
        if (b >= 0x80 || set[b]) {
            out.append(run.data() + start, i - start);
            percent_encode(out, run[i], set);
            start = i + 1;
        }
    }
    out.append(run.data() + start, run.size() - start);
}

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }


constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// parse_url refuses any URL whose scheme is one of these.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// '%' is not listed, so an existing escape in a host passes through; bytes from 0x80 up are not
// listed either and are encoded afterwards.
bool is_forbidden_host_code_point(char c) {
    switch (c) {
        case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ascii_ci(s, "%2e"); }

bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ascii_ci(s, ".%2e") || equals_ascii_ci(s, "%2e.") || equals_ascii_ci(s, "%2e%2e");
}

// The standard's IPv6 parser; accepts "::" compression and a trailing
// dotted IPv4 part.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    // Fills up to eight 16-bit pieces from the left. `compress` is the piece index where "::"
    // stood, and the pieces read after it are moved to the end at the close.
    std::array<std::uint16_t, 8> address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
    };

    // A leading colon must be half of "::", which is taken whole. For "::1", compress becomes 1
    // and piece 1 gets the 1, which later moves to piece 7.
    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return std::nullopt;
        }
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(p) != -1) {
        if (piece_index == 8) {
            return std::nullopt;
        }
        // A colon where a piece should start is the second colon of "::"; a second compression
        // fails.
        if (at(p) == ':') {
            if (compress) {
                return std::nullopt;
            }
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // A piece is at most four hex digits; a fifth digit is neither ':' nor the end, so it
        // fails below.
        while (length < 4 && hex_digit_value(at(p)) >= 0) {
            value = value * 0x10 + static_cast<unsigned>(hex_digit_value(at(p)));
            ++p;
            ++length;
        }
        // A '.' means the digits began a dotted IPv4 tail, so they are reread as decimal. The tail
        // fills two pieces, hence no start past piece six.
        if (at(p) == '.') {
            if (length == 0) {
                return std::nullopt;
            }
            p -= length;
            if (piece_index > 6) {
                return std::nullopt;
            }
            int numbers_seen = 0;
            while (at(p) != -1) {
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at(p) < '0' || at(p) > '9') {
                    return std::nullopt;
                }
                std::optional<unsigned> ipv4_piece;
                while (at(p) >= '0' && at(p) <= '9') {
                    const auto number = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;  // no leading zeros
                    } else {
                        *ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) {
                        return std::nullopt;
                    }
                    ++p;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece_index;
                }
            }
            if (numbers_seen != 4) {
                return std::nullopt;
            }
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) {
                return std::nullopt;
            }
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // `swaps` counts the pieces read after "::". They go from the end backwards into pieces 7
    // downward, which leaves zeros in the gap.
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

// Canonical text: lower-case hex, the first longest run of two or more zero
// pieces written as "::".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    std::optional<std::size_t> compress;
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) {
            ++j;
        }
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // Skips the rest of the compressed run. The colon that ended the piece before it supplies the
    // other half of "::".
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) {
            continue;
        }
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        bool started = false;
        // Leading zero nibbles are dropped, but shift 0 always writes, so a zero piece outside the
        // run prints "0".
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (address[i] >> shift) & 0x0F;
            if (nibble != 0 || started || shift == 0) {
                out.push_back(hex[nibble]);
                started = true;
            }
        }
        if (i != 7) {
            out.push_back(':');
        }
    }
    return out;
}

// Leading and trailing C0 controls and spaces go, and ASCII tab and newlines
// go wherever they are. Input that is not UTF-8 is read as the lossy decoding
// of its bytes, as a text of code points would be.
// The result views `input` when nothing has to change, else `storage`.
std::string_view prepare_input(std::string_view input, std::string& storage) {
    const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && is_c0_or_space(input[begin])) {
        ++begin;
    }
    while (end > begin && is_c0_or_space(input[end - 1])) {
        --end;
    }
    std::string_view kept = input.substr(begin, end - begin);
    const auto is_tab_or_newline = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
    // A copy into `storage` is made only when a tab or newline must go, so most inputs come back
    // as a view of the caller's text.
    if (std::any_of(kept.begin(), kept.end(), is_tab_or_newline)) {
        storage.reserve(kept.size());
        std::copy_if(kept.begin(), kept.end(), std::back_inserter(storage),
                     [&](char c) { return !is_tab_or_newline(c); });
        kept = storage;
    }
    // After this `storage` owns the text the result views, so it must outlive that view.
    if (!is_valid_utf8(kept)) {
        storage = utf8_lossy(kept);
        kept = storage;
    }
    return kept;
}

// Only states that an absolute URL with a non-special scheme can reach.
enum class State {
    SchemeStart,
    Scheme,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

}  // namespace

// A bracketed host must be IPv6 and comes back canonical, so "[0:0::1]" becomes "[::1]". Any other
// host fails on a forbidden byte, or is kept with controls and non-ASCII escaped, so "é" becomes
// "%C3%A9". An empty input gives an empty host.
std::expected<std::string, std::string> parse_non_special_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') {
            return std::unexpected(std::string(msg_bad_ipv6));
        }
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return std::unexpected(std::string(msg_bad_ipv6));
        }
        std::string out(1, '[');
        out += serialize_ipv6(*address);
        out += ']';
        return out;
    }
    for (const char c : input) {
        if (is_forbidden_host_code_point(c)) {
            return std::unexpected(std::string(msg_bad_host_char));
        }
    }
    std::string out;
    out.reserve(input.size());
    percent_encode_run(out, input, c0_control_set);
    return out;
}

std::expected<Url, std::string> parse_url(std::string_view raw) {
    const auto fail = [](std::string_view message) { return std::unexpected(std::string(message)); };
    if (raw.size() >= max_url_length) {
        return fail(msg_too_long);
    }
    std::string storage;
    const std::string_view input = prepare_input(raw, storage);
    // Checked again because lossy decoding can lengthen the text: one invalid byte becomes the
    // three bytes of U+FFFD.
    if (input.size() >= max_url_length) {
        return fail(msg_too_long);
    }

    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    // password_token_seen records the first ':' of the userinfo, after which bytes go to the
    // password.
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const auto size = static_cast<std::ptrdiff_t>(input.size());
    std::ptrdiff_t pointer = 0;

    for (;;) {
        // `c` is -1 at the end of input, and every state gets that step once before the loop
        // stops.
        const int c = pointer < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(pointer)]) : -1;
        const char ch = static_cast<char>(c);
        const auto remaining_starts_with = [&](char x) {
            return pointer + 1 < size && input[static_cast<std::size_t>(pointer + 1)] == x;
        };
        // The byte at the pointer and those after it up to the next of
        // `stops` (or the end), taken in one step; the pointer is left on the
        // last byte taken.
        const auto take_run = [&](const StopSet& stops) {
            const auto from = static_cast<std::size_t>(pointer);
            std::size_t end = from + 1;
            while (end < input.size() && !stops[static_cast<unsigned char>(input[end])]) ++end;
            // Leaving the pointer on the last byte taken lets the loop's shared increment step
            // past the run as it would past one byte.
            pointer = static_cast<std::ptrdiff_t>(end) - 1;
            return std::string_view(input).substr(from, end - from);
        };

        switch (state) {
            case State::SchemeStart:
                // Without a base, an absolute URL must begin with a letter.
                if (c != -1 && is_alpha(ch)) {
                    buffer.push_back(lower(ch));
                    state = State::Scheme;
                } else {
                    return fail(msg_no_base);
                }
                break;

            case State::Scheme:
                if (c != -1 && (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.')) {
                    buffer.push_back(lower(ch));
                } else if (c == ':') {
                    url.scheme = std::move(buffer);
                    // Cleared after the move so the buffer is known to be empty for the next part.
                    buffer.clear();
                    if (is_special_scheme(url.scheme)) {
                        return fail(msg_special);
                    }
                    if (remaining_starts_with('/')) {
                        state = State::PathOrAuthority;
                        ++pointer;
                    } else {
                        state = State::OpaquePath;
                    }
                } else {
                    // No scheme after all, and without a base nothing else can
                    // be parsed.
                    return fail(msg_no_base);
                }
                break;

            case State::PathOrAuthority:
                // A second '/' opens an authority. Otherwise the byte is stepped back for Path,
                // and "x:/a" gets the path "/a" because Path writes each segment's slash itself.
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    if (at_sign_seen) {
                        buffer.insert(0, "%40");
                    }
                    at_sign_seen = true;
                    for (const char b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode(password_token_seen ? url.password : url.username, b, userinfo_set);
                    }
                    buffer.clear();
                } else if (c == -1 || c == '/' || c == '?' || c == '#') {
                    if (at_sign_seen && buffer.empty()) {
                        return fail(msg_empty_host);
                    }
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += take_run(kAuthorityStops);
                }
                break;

            case State::Host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) {
                        return fail(msg_empty_host);
                    }
                    auto host = parse_non_special_host(buffer);
                    TESMIR_RETURN_IF_ERROR(host);
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::Port;
                } else if (c == -1 || c == '/' || c == '?' || c == '#') {
                    --pointer;
                    auto host = parse_non_special_host(buffer);
                    TESMIR_RETURN_IF_ERROR(host);
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') {
                        inside_brackets = true;
                        buffer.push_back(ch);
                    } else if (c == ']') {
                        inside_brackets = false;
                        buffer.push_back(ch);
                    } else {
                        buffer += take_run(kHostStops);
                    }
                }
                break;

            case State::Port:
                if (c != -1 && is_digit(ch)) {
                    buffer.push_back(ch);
                } else if (c == -1 || c == '/' || c == '?' || c == '#') {
                    if (!buffer.empty()) {
                        // Leading zeros are allowed in any number, so read
                        // the digits with a ceiling instead of by count.
                        std::uint32_t port = 0;
                        for (const char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            // The value is at most 65535 before each multiply, so no digit count
                            // overflows: "00080" gives 80, and "70000" fails on its last digit.
                            if (port > 65535) {
                                return fail(msg_bad_port);
                            }
                        }
                        url.port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --pointer;
                } else {
                    return fail(msg_bad_port);
                }
                break;

            case State::PathStart:
                // Host and Port hand over only a delimiter or the end. '?' and '#' open a present
                // but empty part, '/' is consumed since Path writes slashes itself, and the end
                // leaves the path empty.
                if (c == '?') {
                    url.query.emplace();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::Fragment;
                } else if (c != -1) {
                    state = State::Path;
                    if (c != '/') {
                        --pointer;
                    }
                }
                break;

            case State::Path:
                if (c == -1 || c == '/' || c == '?' || c == '#') {
                    // A segment is judged only once complete, since "." and ".." are known only
                    // then.
                    if (is_double_dot(buffer)) {
                        // Drop the last segment; each byte is dropped at most
                        // once, so long dot runs stay linear.
                        if (!url.path.empty()) {
                            // A non-empty path starts with '/', so rfind finds the slash before
                            // the last segment. "/a/b/../c" gives "/a" at the ".." and then
                            // "/a/c", and "/a/.." gives "/".
                            url.path.erase(url.path.rfind('/'));
                        }
                        if (c != '/') {
                            url.path.push_back('/');
                        }
                    } else if (is_single_dot(buffer)) {
                        if (c != '/') {
                            url.path.push_back('/');
                        }
                    } else {
                        url.path.push_back('/');
                        url.path += buffer;
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query.emplace();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment.emplace();
                        state = State::Fragment;
                    }
                } else {
                    // Encoding happens before the dot checks, which still match since '.' and '%'
                    // are never escaped.
                    percent_encode_run(buffer, take_run(kPathStops), path_set);
                }
                break;

            case State::OpaquePath:
                // An opaque path has no segments or dot handling.
                if (c == '?') {
                    url.query.emplace();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::Fragment;
                } else if (c == ' ') {
                    // A blank right before the query or fragment is encoded so
                    // that it survives a later removal of that part.
                    url.path += (remaining_starts_with('?') || remaining_starts_with('#')) ? "%20" : " ";
                } else if (c != -1) {
                    // Blanks stop the run so each goes through the look ahead above: "x:a ?q"
                    // gives the path "a%20" and the query "q".
                    percent_encode_run(url.path, take_run(kOpaquePathStops), c0_control_set);
                }
                break;

            case State::Query:
                if (c == '#') {
                    // Emplaced on '#' so "x:a#" has a present but empty fragment, unlike "x:a";
                    // the query works the same way.
                    url.fragment.emplace();
                    state = State::Fragment;
                } else if (c != -1) {
                    percent_encode_run(*url.query, take_run(kQueryStops), query_set);
                }
                break;

            case State::Fragment:
                if (c != -1) {
                    // Later '#' bytes are not in fragment_set and stay as they are.
                    percent_encode_run(*url.fragment, take_run(kNoStops), fragment_set);
                }
                break;
        }

        if (pointer >= size) {
            break;
        }
        ++pointer;
    }

    // Percent-encoding can triple the length; the serialized URL must fit the
    // same limit as the input.
    const std::size_t total = url.scheme.size() + url.username.size() + url.password.size() +
                              (url.host ? url.host->size() : 0) + url.path.size() +
                              (url.query ? url.query->size() : 0) + (url.fragment ? url.fragment->size() : 0) +
                              16;
    if (total >= max_url_length) {
        return fail(msg_too_long);
    }
    return url;
}

}  // namespace tesmir::core
