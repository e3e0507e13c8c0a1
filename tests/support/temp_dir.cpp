#include "temp_dir.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/private_files.hpp"

namespace tesmir::testing {

TempDir::TempDir() {
    auto made = platform::make_private_temp_dir(std::filesystem::temp_directory_path(), "tesmir-test-");
    // Without a folder no test can mean anything.
    if (!made) std::abort();
    path_ = std::move(*made);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests narrow modes on purpose; widen them so removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_symlink(ec)) continue;
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tesmir::testing
