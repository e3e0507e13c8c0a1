// parse_link over a realistic mix of share links, as a large subscription
// brings them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/link.hpp"

namespace {

std::vector<std::string> make_links(std::size_t count) {
    std::vector<std::string> links;
    links.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        switch (i % 5) {
            case 0:
                links.push_back("vless://6a7c1f0e-58b2-4d0c-9a5e-" + n +
                                "@nl-" + n + ".example.net:443?encryption=none&flow=xtls-rprx-vision&security=reality"
                                "&sni=www.microsoft.com&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2"
                                "&type=tcp&headerType=none#%F0%9F%87%B3%F0%9F%87%B1%20Netherlands%20" + n);
                break;
            case 1:
                links.push_back("vless://b831381d-6324-4d53-ad4f-8cda48b3" + n + "@cdn" + n +
                                ".example.org:443?encryption=none&security=tls&sni=cdn.example.org&alpn=h2%2Chttp%2F1.1"
                                "&fp=firefox&type=ws&host=cdn.example.org&path=%2Fws%3Fed%3D2048#WS%20TLS%20" + n);
                break;
            case 2:
                links.push_back("vless://0f3a" + n + "@198.51.100." + std::to_string(i % 250) +
                                ":8443?security=tls&sni=grpc.example.com&type=grpc&serviceName=grpc-" + n +
                                "&mode=gun#gRPC%20" + n);
                break;
            case 3:
                links.push_back("vless://plain-" + n + "@203.0.113.7:" + std::to_string(1000 + i % 60000) + "#Plain%20" + n);
                break;
            default:
                if (i % 2) {
                    links.push_back("hysteria2://s3cr3t%40pass" + n + "@hy.example.com:" + std::to_string(20000 + i % 1000) +
                                    "?sni=hy.example.com&obfs=salamander&obfs-password=0bf5" + n + "&insecure=0#Hy2%20obfs%20" + n);
                } else {
                    links.push_back("hy2://letmein" + n + "@[2001:db8::" + std::to_string(i % 9) + "]/?sni=h.example#Hy2%20" + n);
                }
        }
    }
    return links;
}

void BM_ParseLink(benchmark::State& state) {
    const auto links = make_links(100000);
    std::size_t bytes = 0;
    for (const auto& l : links) bytes += l.size();
    for (auto _ : state) {
        std::size_t ok = 0;
        for (const auto& l : links) ok += tesmir::core::parse_link(l).has_value();
        benchmark::DoNotOptimize(ok);
        if (ok != links.size()) state.SkipWithError("a link was refused");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * links.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ParseLink)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
