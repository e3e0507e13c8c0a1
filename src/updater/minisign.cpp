/*
 * Parses minisign public keys and verifies minisign signatures with libsodium's Ed25519. Both
 * inputs arrive as Base64 of the whole file. That file is decoded and split into lines, and each
 * Base64 line is decoded again into fixed-size fields: algorithm tag, key id, and key or signature
 * bytes. Verification checks the key id, then the signature over the data, then the global
 * signature over the signature bytes and trusted comment, and only then returns the comment.
 */
#include "src/updater/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <sodium.h>

#include "core/base64.hpp"

namespace tesmir::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
    static std::once_flag once;
    static bool ready = false;
    // sodium_init runs once across threads; a failure is remembered and every later call reports
    // it without retrying.
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

std::optional<std::string> decode(std::string_view text) {
    // Padding is required, so unpadded Base64 makes decode return nothing.
    return core::base64_decode(text, core::Base64Alphabet::standard, core::Base64Padding::required);
}

// The file's lines with their CR LF or LF ends removed; a final empty line
// (after the last line feed) is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_file) {
    auto fail = [](std::string_view why) { return std::unexpected("invalid updater public key: " + std::string(why)); };
    auto file = decode(base64_file);
    if (!file) return fail("not Base64");
    auto lines = lines_of(*file);
    // Exactly two lines are accepted: a trailing line feed is fine, but any extra line, even an
    // empty one in the middle, fails.
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
        return fail("expected a comment line and a key line");
    }
    auto raw = decode(lines[1]);
    // 42 bytes: the two-byte algorithm tag "Ed", the eight-byte key id, then the 32-byte Ed25519
    // public key.
    if (!raw || raw->size() != 2 + 8 + 32) return fail("the key line is not a minisign key");
    if (raw->compare(0, 2, "Ed") != 0) return fail("unsupported key algorithm");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view data,
                                                 std::string_view signature) {
    auto fail = [](std::string_view why) { return std::unexpected("invalid update signature: " + std::string(why)); };
    if (!sodium_ready()) return std::unexpected(std::string("the signature library could not be initialised"));

    std::string file;
    // Base64 is tried first; only text that does not decode and starts with the untrusted comment
    // prefix is taken as the plain file.
    if (auto decoded = decode(signature)) {
        file = std::move(*decoded);
    } else if (signature.starts_with(kUntrustedPrefix)) {
        file = std::string(signature);
    } else {
        return fail("not Base64");
    }
    auto lines = lines_of(file);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
        return fail("expected the four lines of a minisign signature");
    }
    auto sig = decode(lines[1]);
    // The signature line decodes to 74 bytes: a two-byte algorithm tag, the eight-byte key id and
    // the 64-byte signature.
    if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES) return fail("the signature line is malformed");
    auto global = decode(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) return fail("the global signature is malformed");
    std::string_view algorithm = std::string_view(*sig).substr(0, 2);
    if (algorithm != "ED" && algorithm != "Ed") return fail("unsupported signature algorithm");
    // A different key id is reported before any cryptographic check runs, with its own message.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), key.key_id.size()) != 0) {
        return std::unexpected(std::string("the update was signed with another key than the trusted one"));
    }
    // Skips the tag and key id, pointing at the 64 signature bytes.
    const auto* sig_bytes = bytes(*sig) + 10;

    int verified;
    if (algorithm == "ED") {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        // The prehashed form signs a 64-byte BLAKE2b digest of the data
        // (crypto_generichash_BYTES_MAX long), computed without a key.
        crypto_generichash(digest, sizeof digest, bytes(data), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, key.key.data());
    } else {
        verified = crypto_sign_verify_detached(sig_bytes, bytes(data), data.size(), key.key.data());
    }
    if (verified != 0) return std::unexpected(std::string("the update package does not match its signature"));

    // The trusted comment is only worth its name when the global signature
    // binds it to this signature.
    std::string signed_comment(sig->data() + 10, crypto_sign_BYTES);
    // The comment's text without its prefix is appended to the 64 signature bytes; together they
    // are the message the global signature covers.
    signed_comment += lines[2].substr(kTrustedPrefix.size());
    if (crypto_sign_verify_detached(bytes(*global), bytes(signed_comment), signed_comment.size(), key.key.data()) != 0) {
        return std::unexpected(std::string("the trusted comment of the update signature does not verify"));
    }
    // The comment is returned only after both checks pass, so callers may rely on it as what the
    // signer vouched for.
    return std::string(lines[2].substr(kTrustedPrefix.size()));
}

}  // namespace tesmir::updater
