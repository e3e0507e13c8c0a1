// minisign signatures of update packages. The key and the two signatures
// below were made once with the minisign tool and its secret key thrown away:
// nothing the fuzzer writes can be a further valid signature, so a check that
// passes must be one of these two over this package.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"
#include "fuzz_check.hpp"
#include "src/updater/minisign.hpp"

namespace {

namespace updater = tesmir::updater;

// Base64 of the public-key file, as the build's setting holds it.
constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjExRThFQTREODhBQTFGRQpSV1Qrb1lyWXBJNGVJVlp5RzBsaG0xQ0NjVUlmVnAvVVVTcHBxYjFveTgvVk02NjNGRVFiT0NBdgo=";
constexpr std::string_view kPackage = "tesmir update package\n";

// The signed lines of each genuine signature: the signature line, the
// trusted comment and the global signature (the first line is free text).
struct SignedLines {
    std::string_view signature;
    std::string_view trusted;
    std::string_view global;
};
constexpr std::array<SignedLines, 2> kGenuine{{
    // prehashed ("ED")
    {"RUT+oYrYpI4eIee+p9dTJaozlPAqFZCPZCtOv3NcWSFKuE8KYugDrGFRxnc4Oe9gW4ahsIjSyIUsTDti572WTyM/auzKoPNQdQQ=",
     "trusted comment: timestamp:1700000000\tfile:package\thashed",
     "SLamCmNMTa7YDrgmy1LrR39T2F4kvvDeoaSiAUOlE3aXNNXr2a7YYT+JH29HUPwvaByQJ4ziVnnOaaFHouJ1DQ=="},
    // legacy ("Ed"), over the bytes themselves
    {"RWT+oYrYpI4eITpcGo/heMI8sg3877jGCd1MRfH8YgaiJYIx30l7JoAMSd6hDN7cbZLW0qJHPmLGYprfa8IIAQnFwmE4mnMofA8=",
     "trusted comment: timestamp:1700000000\tfile:package",
     "4t2UZD8Gyx9MTxwrKaDSxxmQTGDLuvaSQDPbTQl6m3jXgNv2wf3N8BJyOERvD20SqQY4bY/s1I3huoqje3QADQ=="},
}};

std::optional<std::string> decode(std::string_view text) {
    return tesmir::core::base64_decode(text, tesmir::core::Base64Alphabet::standard,
                                       tesmir::core::Base64Padding::required);
}

// The signature file's lines, the way the check splits them.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool is_genuine(std::string_view signature) {
    std::string file = decode(signature).value_or(std::string(signature));
    auto lines = lines_of(file);
    if (lines.size() != 4) return false;
    for (const auto& genuine : kGenuine) {
        if (decode(lines[1]) == decode(genuine.signature) && lines[2] == genuine.trusted &&
            decode(lines[3]) == decode(genuine.global)) {
            return true;
        }
    }
    return false;
}

const updater::MinisignPublicKey& trusted_key() {
    static const updater::MinisignPublicKey key = *updater::parse_minisign_public_key(kPublicKey);
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = tesmir::fuzz::as_text(data, size);
    // "package NUL signature", or a signature alone over the genuine package.
    const auto cut = input.find('\0');
    const auto package = cut == std::string_view::npos ? kPackage : input.substr(0, cut);
    const auto signature = cut == std::string_view::npos ? input : input.substr(cut + 1);

    auto verified = updater::verify_minisign(trusted_key(), package, signature);
    if (verified) {
        FUZZ_EXPECT(package == kPackage && is_genuine(signature), std::string(signature));
    } else {
        FUZZ_CHECK(!verified.error().empty());
    }

    // The input as a public key: only the trusted one verifies the genuine signatures.
    if (auto key = updater::parse_minisign_public_key(input)) {
        const auto& genuine = kGenuine[0];
        const std::string file = "untrusted comment: x\n" + std::string(genuine.signature) + "\n" +
                                 std::string(genuine.trusted) + "\n" + std::string(genuine.global) + "\n";
        if (updater::verify_minisign(*key, kPackage, file)) {
            FUZZ_CHECK(key->key == trusted_key().key && key->key_id == trusted_key().key_id);
        }
    }
    return 0;
}
