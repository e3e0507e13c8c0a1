// The packer's output read back through the shell's lookup: a fixture folder
// with text, binary, empty and hidden files is packed at build time.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/shell/embedded_assets.hpp"

namespace tesmir::shell {
// This is defined outside this file by the packed output linked into the test, and declared here
// only so the tests can reach it.
extern const PackedAssetTable kTestAssets;
}

namespace {

using tesmir::shell::decompress_asset;
using tesmir::shell::find_asset;
using tesmir::shell::kTestAssets;

// Binary mode keeps every byte as it is on disk, so the comparison with decompressed data is exact
// for blob.bin and for the zero-length empty.txt.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, EveryVisibleFileRoundTripsAndDotFilesAreLeftOut) {
    std::vector<std::string> paths;
    // The names are taken from the table itself, not from a walk of the fixture folder, so a file
    // left out or added by the packer shows up in the list comparison.
    for (const auto& asset : kTestAssets.assets()) paths.emplace_back(asset.path);
    // Sorted by byte order: the lookup's binary search depends on it.
    EXPECT_EQ(paths, (std::vector<std::string>{"empty.txt", "index.html", "nested/app.js", "nested/blob.bin"}));

    // This names the fixture folder that the table was packed from, so each decoded asset can be
    // compared with its source file.
    const std::filesystem::path root = TESMIR_PACK_FIXTURE;
    for (const auto& path : paths) {
        const auto* asset = find_asset(kTestAssets, path);
        ASSERT_NE(asset, nullptr) << path;
        auto data = decompress_asset(*asset);
        ASSERT_TRUE(data.has_value()) << path;
        EXPECT_EQ(*data, read_file(root / path)) << path;
    }
}

TEST(EmbeddedAssets, LookupIsExact) {
    // The misses cover a leading slash, a prefix, a case change, directory names with and without
    // a slash, dot files, a name sorting after every entry and the empty string. Only a
    // byte-for-byte match of a whole path may succeed.
    for (const char* missing : {"", "/index.html", "index.htm", "INDEX.HTML", "nested", "nested/", ".stamp",
                                ".hidden/file.txt", "zzz"}) {
        EXPECT_EQ(find_asset(kTestAssets, missing), nullptr) << missing;
    }
}

TEST(EmbeddedAssets, CorruptDataIsAnErrorNotGarbage) {
    const auto* asset = find_asset(kTestAssets, "nested/blob.bin");
    ASSERT_NE(asset, nullptr);
    tesmir::shell::PackedAsset truncated = *asset;
    // Halving the compressed stream leaves an incomplete stream, which must fail with an error
    // naming the asset's path.
    truncated.brotli = truncated.brotli.substr(0, truncated.brotli.size() / 2);
    EXPECT_EQ(decompress_asset(truncated).error(), "corrupt embedded asset nested/blob.bin");
    tesmir::shell::PackedAsset wrong_size = *asset;
    // A recorded size that is one off from the decoded bytes is refused as well, not returned
    // short.
    wrong_size.size -= 1;
    EXPECT_FALSE(decompress_asset(wrong_size).has_value());
}

}  // namespace
