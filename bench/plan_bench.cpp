// The engine plan and the writing of its files, as a connect does them, over
// a mix of profiles like a large subscription brings.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/plan.hpp"

namespace {

using namespace tesmir::core;

std::vector<Profile> make_profiles(std::size_t count) {
    static constexpr Transport kTransports[] = {Transport::tcp, Transport::ws, Transport::grpc, Transport::http, Transport::xhttp};
    static constexpr Security kSecurities[] = {Security::none, Security::tls, Security::reality};
    std::vector<Profile> profiles;
    profiles.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        Profile p;
        p.name = "Server " + n;
        if (i % 6 == 5) {
            Hysteria2 h;
            h.server = (i % 12 == 5) ? "hy" + n + ".example.com" : "2001:db8::" + std::to_string(i % 0xffff);
            h.port = static_cast<std::uint16_t>(20000 + i % 1000);
            h.password = "s3cr3t-" + n;
            h.sni = "hy.example.com";
            h.insecure = i % 2 == 0;
            if (i % 3 == 0) h.obfs_password = "obfs-" + n;
            p.outbound = std::move(h);
        } else {
            Vless v;
            v.server = (i % 4 == 0) ? "198.51.100." + std::to_string(i % 250) : "nl-" + n + ".example.net";
            v.port = 443;
            v.uuid = "6a7c1f0e-58b2-4d0c-9a5e-" + n;
            v.transport = kTransports[i % 5];
            v.tls = kSecurities[(i / 5) % 3];
            if (v.tls == Security::reality) {
                v.flow = "xtls-rprx-vision";
                v.public_key = "SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc";
                v.short_id = "6ba85179e30d4fc2";
            }
            v.sni = "www.microsoft.com";
            v.fingerprint = "chrome";
            v.alpn = {"h2", "http/1.1"};
            v.path = "/path-" + n;
            v.host = "cdn.example.org";
            v.service_name = "grpc-" + n;
            p.outbound = std::move(v);
        }
        // Some profiles come from an Xray import with their own configuration.
        if (i % 50 == 0) {
            p.raw_xray = Json{{"log", {{"loglevel", "warning"}}},
                              {"inbounds", Json::array({Json{{"port", 1080}, {"protocol", "socks"}}})},
                              {"outbounds", Json::array({Json{{"protocol", "freedom"}, {"tag", "direct"}}})},
                              {"routing", {{"domainStrategy", "IPIfNonMatch"}, {"rules", Json::array()}}}};
        }
        profiles.push_back(std::move(p));
    }
    return profiles;
}

void BM_PlanAndWriteFiles(benchmark::State& state) {
    const auto profiles = make_profiles(10000);
    const TunOptions options = default_tun_options();
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const auto& profile : profiles) {
            auto plan = build_core_configs(profile, options);
            if (!plan) {
                state.SkipWithError("a plan failed");
                return;
            }
            for (const auto& file : core_config_files(std::move(*plan))) bytes += to_indented_json(file.config).size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * profiles.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PlanAndWriteFiles)->Unit(benchmark::kMillisecond);

// The plan alone, to tell building from serialising.
void BM_PlanOnly(benchmark::State& state) {
    const auto profiles = make_profiles(10000);
    const TunOptions options = default_tun_options();
    for (auto _ : state) {
        std::size_t files = 0;
        for (const auto& profile : profiles) {
            auto plan = build_core_configs(profile, options);
            if (!plan) {
                state.SkipWithError("a plan failed");
                return;
            }
            files += core_config_files(std::move(*plan)).size();
        }
        benchmark::DoNotOptimize(files);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * profiles.size()));
}
BENCHMARK(BM_PlanOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
