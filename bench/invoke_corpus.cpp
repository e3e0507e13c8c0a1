// Writes the inputs of the end-to-end benchmark (scripts/bench-invoke.sh):
//   tesmir-invoke-corpus links COUNT LINES_FILE REQUEST_FILE
//     COUNT generated share links, one a line, and the parse_sub request
//     line that carries them as its body;
//   tesmir-invoke-corpus shape NAME SIZE REQUEST_FILE
//     the parse_sub request for a body of that shape (bench/body_shapes.hpp)
//     and about that size.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "bench/body_shapes.hpp"
#include "core/json.hpp"

namespace {

bool write_file(const char* path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string request(const std::string& body) {
    std::string line = R"({"cmd":"parse_sub","args":{"body":)";
    tesmir::core::append_json_string(line, body);
    line += R"(,"userinfo":"upload=1; download=2; total=10","format":"auto"}})";
    line += '\n';
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "links" && argc == 5) {
        std::string body;
        for (const auto& link : tesmir::bench::link_mix(std::strtoul(argv[2], nullptr, 10))) body += link + "\n";
        return write_file(argv[3], body) && write_file(argv[4], request(body)) ? 0 : 1;
    }
    if (mode == "shape" && argc == 5) {
        for (const auto& shape : tesmir::bench::body_shapes()) {
            if (shape.name == std::string_view(argv[2])) {
                return write_file(argv[4], request(shape.make(std::strtoul(argv[3], nullptr, 10)))) ? 0 : 1;
            }
        }
        std::cerr << "no such shape: " << argv[2] << "\n";
        return 2;
    }
    std::cerr << "usage: tesmir-invoke-corpus links COUNT LINES_FILE REQUEST_FILE\n"
                 "       tesmir-invoke-corpus shape NAME SIZE REQUEST_FILE\n";
    return 2;
}
