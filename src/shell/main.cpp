// Tesmir: the desktop application.
#include <cstdio>
#include <cstdlib>

#include "src/shell/lib.hpp"

int main(int argc, char** argv) {
    int code = tesmir::shell::run_app(argc, argv);
    // Engine reader threads may outlive the loop by a moment; end without
    // running destructors under them.
    std::fflush(nullptr);
    std::_Exit(code);
}
