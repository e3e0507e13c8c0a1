// Tesmir: the desktop application.
#include <cstdio>
#include <cstdlib>

#include "src/shell/lib.hpp"

namespace {

// The test build (tesmir-automation) is the same program with its test hooks on.
#ifdef TESMIR_TEST_BUILD
constexpr tesmir::shell::AppBuild kBuild{.test_hooks = true};
#else
constexpr tesmir::shell::AppBuild kBuild{};
#endif

}  // namespace

int main(int argc, char** argv) {
    int code = tesmir::shell::run_app(argc, argv, kBuild);
    // Engine reader threads may outlive the loop by a moment; end without
    // running destructors under them.
    std::fflush(nullptr);
    std::_Exit(code);
}
