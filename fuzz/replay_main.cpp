// A fuzz target's checks without libFuzzer: runs LLVMFuzzerTestOneInput once
// on every file named, and on every file of every folder named, in name
// order. ctest runs it on the target's seed corpus; a failing check stops it
// the way it stops a fuzzing run, after naming the input.
//
//   TARGET_replay PATH...
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The input being run, for the signal handler to name.
const char* current = nullptr;

extern "C" void name_the_input(int signal) {
    if (current != nullptr) {
        std::fputs("\nfailed on input: ", stderr);
        std::fputs(current, stderr);
        std::fputs("\n", stderr);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

bool read_file(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH...\n", argv[0]);
        return 2;
    }
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::error_code error;
        if (!std::filesystem::is_directory(path, error)) {
            inputs.push_back(path);
            continue;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        if (error || files.empty()) {
            std::fprintf(stderr, "%s: no inputs in this folder\n", argv[i]);
            return 2;
        }
        std::sort(files.begin(), files.end());
        inputs.insert(inputs.end(), files.begin(), files.end());
    }

    for (const int signal : {SIGABRT, SIGSEGV, SIGFPE, SIGILL}) std::signal(signal, name_the_input);
    std::vector<std::uint8_t> bytes;
    for (const auto& path : inputs) {
        const std::string name = path.string();
        if (!read_file(path, bytes)) {
            std::fprintf(stderr, "%s: cannot read\n", name.c_str());
            return 2;
        }
        current = name.c_str();
        // A copy of exactly the input's size, as libFuzzer hands it over, so
        // AddressSanitizer sees a read past its end.
        const auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), copy.get());
        LLVMFuzzerTestOneInput(copy.get(), bytes.size());
        current = nullptr;
    }
    std::printf("%zu inputs passed\n", inputs.size());
    return 0;
}
