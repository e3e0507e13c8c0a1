// minisign signatures: the public key the build trusts and the check of a
// downloaded package against its signature, both in the Base64-wrapped file
// forms release documents carry.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tesmir::updater {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Base64 of a minisign public-key file (its comment line, then the key line).
[[nodiscard]] std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_file);

// Checks `data` against a signature given as Base64 of a .minisig file (the
// plain file text is taken too): the key id must be the key's, the signature
// must hold over the data (over its BLAKE2b-512 digest for the prehashed "ED"
// form, over the bytes themselves for the legacy "Ed" form), and the global
// signature must hold over the signature and the trusted comment. Answers
// the trusted comment, which the signer vouches for.
[[nodiscard]] std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view data,
                                                               std::string_view signature);

}  // namespace tesmir::updater
