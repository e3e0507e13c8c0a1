// A fresh folder below the system's temporary folder, removed with
// everything in it when the object goes.
#pragma once

#include <filesystem>

namespace tesmir::testing {

class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tesmir::testing
