/*
 * Verifies minisign signatures made by the real minisign tool, using keys generated for each run
 * in a temporary directory. The fixture holds the trusted key, an unrelated second key and a small
 * script that serves as the package. The public key is parsed from the Base64 of the key file.
 * Both the default and the legacy signature forms are covered, and each is accepted both as Base64
 * and as plain file text. Each tampered input must fail with one specific message.
 */
#include "src/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "update_test_env.hpp"

namespace tesmir::updater {
namespace {

using testing::base64;
using testing::SigningKey;
using testing::TempDir;

// Changes one Base64 symbol of line `index` (0-based) of a signature file,
// keeping the line valid Base64 of the same length.
std::string flip_in_line(std::string file, int index) {
    std::size_t start = 0;
    // Each step moves past the next newline, so index 1 lands on the signature line and index 3 on
    // the global signature line of the four-line file.
    for (int i = 0; i < index; ++i) start = file.find('\n', start) + 1;
    std::size_t at = start + 20;
    // Swapping 'A' and 'B' either way guarantees that the character really changes, whatever it
    // was.
    file[at] = file[at] == 'A' ? 'B' : 'A';
    return file;
}

class Minisign : public ::testing::Test {
protected:
    TempDir dir;
    SigningKey key{dir.path()};
    SigningKey other{dir.path() / "other"};
    const std::string package = "#!/bin/sh\necho the package\n";

    MinisignPublicKey public_key() {
        auto k = parse_minisign_public_key(key.pubkey());
        // A parse failure is recorded, but a default key is still returned so the test can go on
        // to report its own failures.
        EXPECT_TRUE(k) << k.error();
        return k ? *k : MinisignPublicKey{};
    }
};

TEST_F(Minisign, GoodSignaturesInBothForms) {
    // If the key was not made, there is nothing to sign with and the test stops here.
    ASSERT_TRUE(key.made());
    auto k = public_key();
    for (bool legacy : {false, true}) {
        std::string file = key.sign_file(package, legacy);
        // The algorithm the tool wrote is the one under test.
        auto line = file.substr(file.find('\n') + 1, 2);
        // The two leading characters of the signature line differ between the two forms, which
        // shows that the legacy flag changed the algorithm.
        EXPECT_EQ(line, legacy ? "RW" : "RU") << "Ed/ED prefix in Base64";
        auto as_base64 = verify_minisign(k, package, base64(file));
        ASSERT_TRUE(as_base64) << as_base64.error();
        // On success the verifier returns the trusted comment, here the one written at signing.
        EXPECT_EQ(*as_base64, "timestamp:1 file:package");
        // The raw file text, not Base64-wrapped, must verify too.
        auto as_text = verify_minisign(k, package, file);
        EXPECT_TRUE(as_text) << as_text.error();
    }
}

TEST_F(Minisign, WhatMustFail) {
    ASSERT_TRUE(key.made() && other.made());
    auto k = public_key();
    for (bool legacy : {false, true}) {
        const std::string file = key.sign_file(package, legacy);
        std::string comment_changed = file;
        // Replacing exactly the 11 characters of "timestamp:1" alters the trusted comment without
        // touching any signature line.
        comment_changed.replace(comment_changed.find("timestamp:1"), 11, "timestamp:2");
        struct Case {
            std::string_view name;
            std::string data;
            std::string signature;
            std::string_view error;
        };
        // The messages tell the stages apart. Flipping the global signature fails as a trusted
        // comment error. An empty signature fails on the line count, not as bad Base64. The
        // three-line case cuts at the newline before the final line, because the file ends with a
        // newline.
        const Case cases[] = {
            {"package changed", package + " ", base64(file), "the update package does not match its signature"},
            {"package truncated", package.substr(1), base64(file), "the update package does not match its signature"},
            {"signature changed", package, base64(flip_in_line(file, 1)), "the update package does not match its signature"},
            {"trusted comment changed", package, base64(comment_changed),
             "the trusted comment of the update signature does not verify"},
            {"global signature changed", package, base64(flip_in_line(file, 3)),
             "the trusted comment of the update signature does not verify"},
            {"another key", package, base64(other.sign_file(package, legacy)),
             "the update was signed with another key than the trusted one"},
            {"empty", package, "", "invalid update signature: expected the four lines of a minisign signature"},
            {"not base64", package, "%%%", "invalid update signature: not Base64"},
            {"three lines", package, base64(file.substr(0, file.rfind('\n', file.size() - 2))),
             "invalid update signature: expected the four lines of a minisign signature"},
        };
        for (const auto& c : cases) {
            auto verified = verify_minisign(k, c.data, c.signature);
            // ASSERT stops at the first case that wrongly verifies, since reading its error()
            // would be meaningless.
            ASSERT_FALSE(verified) << c.name << (legacy ? " (legacy)" : "");
            EXPECT_EQ(verified.error(), c.error) << c.name << (legacy ? " (legacy)" : "");
        }
    }
}

}  // namespace
}  // namespace tesmir::updater
