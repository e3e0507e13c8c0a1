// The files built into the program (the web page, the icons): each one
// Brotli-compressed, in a table sorted by path that the build generates.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tesmir::shell {

struct PackedAsset {
    std::string_view path;    // relative, '/'-separated, e.g. "assets/index.js"
    std::string_view brotli;  // the compressed bytes
    std::size_t size = 0;     // the size once decompressed
};

struct PackedAssetTable {
    const PackedAsset* items = nullptr;
    std::size_t count = 0;

    [[nodiscard]] std::span<const PackedAsset> assets() const { return {items, count}; }
};

// The built web page (ui/dist) and the application icons (icons/).
extern const PackedAssetTable kPageAssets;
extern const PackedAssetTable kIconAssets;

// The asset at exactly `path`, or nullptr.
[[nodiscard]] const PackedAsset* find_asset(const PackedAssetTable& table, std::string_view path);

// The asset's original bytes; fails when the data does not decompress to the
// recorded size.
[[nodiscard]] std::expected<std::string, std::string> decompress_asset(const PackedAsset& asset);

}  // namespace tesmir::shell
