#include "src/shell/embedded_assets.hpp"

#include <algorithm>
#include <cstdint>

#include <brotli/decode.h>

namespace tesmir::shell {

const PackedAsset* find_asset(const PackedAssetTable& table, std::string_view path) {
    auto assets = table.assets();
    auto it = std::lower_bound(assets.begin(), assets.end(), path,
                               [](const PackedAsset& asset, std::string_view p) { return asset.path < p; });
    if (it == assets.end() || it->path != path) return nullptr;
    return &*it;
}

std::expected<std::string, std::string> decompress_asset(const PackedAsset& asset) {
    std::string out(asset.size, '\0');
    std::size_t size = out.size();
    // One extra byte of room would hide data longer than recorded; decoding
    // into the exact size makes that a failure instead.
    auto result = BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const std::uint8_t*>(asset.brotli.data()),
                                          &size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
        return std::unexpected("corrupt embedded asset " + std::string(asset.path));
    }
    return out;
}

}  // namespace tesmir::shell
