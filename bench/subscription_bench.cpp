// parse_subscription over the four body shapes at the sizes large providers
// serve, and the peak heap of a plain list against its size.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/subscription.hpp"

// Heap accounting for the peak-memory figure: every allocation of the
// program goes through here.
namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted_alloc(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    const std::size_t now = g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}

void counted_free(void* p) noexcept {
    if (p == nullptr) return;
    g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

std::string link(std::size_t i) {
    const std::string n = std::to_string(i);
    switch (i % 5) {
        case 0:
            return "vless://6a7c1f0e-58b2-4d0c-9a5e-" + n + "@nl-" + n +
                   ".example.net:443?encryption=none&flow=xtls-rprx-vision&security=reality"
                   "&sni=www.microsoft.com&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2"
                   "&type=tcp&headerType=none#%F0%9F%87%B3%F0%9F%87%B1%20Netherlands%20" + n;
        case 1:
            return "vless://b831381d-6324-4d53-ad4f-8cda48b3" + n + "@cdn" + n +
                   ".example.org:443?encryption=none&security=tls&sni=cdn.example.org&alpn=h2%2Chttp%2F1.1"
                   "&fp=firefox&type=ws&host=cdn.example.org&path=%2Fws%3Fed%3D2048#WS%20TLS%20" + n;
        case 2:
            return "vless://0f3a" + n + "@198.51.100." + std::to_string(i % 250) +
                   ":8443?security=tls&sni=grpc.example.com&type=grpc&serviceName=grpc-" + n + "&mode=gun#gRPC%20" + n;
        case 3:
            return "vless://plain-" + n + "@203.0.113.7:" + std::to_string(1000 + i % 60000) + "#Plain%20" + n;
        default:
            return "hysteria2://s3cr3t%40pass" + n + "@hy.example.com:" + std::to_string(20000 + i % 1000) +
                   "?sni=hy.example.com&obfs=salamander&obfs-password=0bf5" + n + "&insecure=0#Hy2%20obfs%20" + n;
    }
}

std::string plain_list(std::size_t count) {
    std::string body;
    for (std::size_t i = 0; i < count; ++i) body += link(i) + "\n";
    return body;
}

std::string base64_wrapped(std::string_view bytes) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string flat;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        for (std::size_t k = 0; k < 4; ++k) flat += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 0x3F] : '=';
    }
    std::string out;
    for (std::size_t i = 0; i < flat.size(); i += 76) out.append(flat, i, 76).append("\r\n");
    return out;
}

std::string clash_document(std::size_t count) {
    std::string body = "port: 7890\nmode: rule\ndns:\n  enable: true\nproxies:\n";
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        if (i % 3 == 2) {
            body += "  - name: \"Hy2 " + n + "\"\n    type: hysteria2\n    server: hy" + n +
                    ".example.com\n    port: " + std::to_string(20000 + i % 1000) + "\n    password: 'pw-" + n +
                    "'\n    sni: hy.example.com\n    skip-cert-verify: false\n    # salamander\n    obfs: salamander\n"
                    "    obfs-password: ob" + n + "\n\n";
        } else {
            body += "  - name: \"NL " + n + "\"\n    type: vless\n    server: nl" + n +
                    ".example.net\n    port: 443\n    uuid: 6a7c1f0e-58b2-4d0c-9a5e-" + n +
                    "\n    network: ws\n    tls: true\n    udp: true\n    servername: cdn.example.org\n"
                    "    client-fingerprint: chrome\n    ws-opts:\n      path: /ws?ed=2048\n      headers:\n"
                    "        Host: cdn.example.org\n    reality-opts:\n      public-key: SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB\n"
                    "      short-id: 6ba85179\n\n";
        }
    }
    body += "proxy-groups:\n  - name: Auto\n    type: url-test\nrules:\n  - MATCH,Auto\n";
    return body;
}

std::string xray_array(std::size_t count) {
    std::string body = "[\n";
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        if (i != 0) body += ",\n";
        body += R"({"remarks":"\ud83c\uddf3\ud83c\uddf1 Node )" + n +
                R"(","log":{"loglevel":"warning"},"dns":{"servers":["1.1.1.1","8.8.8.8"]},)"
                R"("inbounds":[{"tag":"socks","port":10808,"listen":"127.0.0.1","protocol":"socks","settings":{"udp":true},)"
                R"("sniffing":{"enabled":true,"destOverride":["http","tls","quic"]}}],)"
                R"("outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"nl)" + n +
                R"(.example.net","port":443,"users":[{"id":"6a7c1f0e-58b2-4d0c-9a5e-)" + n +
                R"(","encryption":"none","flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"tcp","security":"reality",)"
                R"("realitySettings":{"serverName":"www.microsoft.com","fingerprint":"chrome",)"
                R"("publicKey":"SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc","shortId":"6ba85179","spiderX":"/"}}},)"
                R"({"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"}],)"
                R"("routing":{"domainStrategy":"IPIfNonMatch","rules":[{"type":"field","ip":["geoip:private"],"outboundTag":"direct"},)"
                R"({"type":"field","domain":["geosite:category-ads-all"],"outboundTag":"block"}]}})";
    }
    body += "\n]\n";
    return body;
}

void run(benchmark::State& state, const std::string& body, std::size_t expected) {
    for (auto _ : state) {
        auto profiles = tesmir::core::parse_subscription(body);
        if (profiles.size() != expected) {
            state.SkipWithError("wrong number of profiles");
            break;
        }
        benchmark::DoNotOptimize(profiles);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    state.counters["input_MB"] = static_cast<double>(body.size()) / 1e6;
}

void BM_PlainList50k(benchmark::State& state) { run(state, plain_list(50000), 50000); }
void BM_Base64List50k(benchmark::State& state) { run(state, base64_wrapped(plain_list(50000)), 50000); }
void BM_Clash5k(benchmark::State& state) { run(state, clash_document(5000), 5000); }
void BM_XrayArray2k(benchmark::State& state) { run(state, xray_array(2000), 2000); }

// The yardsticks for the JSON step: the library's own parser and ours.
void BM_XrayArray2k_NlohmannParse(benchmark::State& state) {
    const std::string body = xray_array(2000);
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(body));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
void BM_XrayArray2k_ParseJsonOnly(benchmark::State& state) {
    const std::string body = xray_array(2000);
    for (auto _ : state) benchmark::DoNotOptimize(tesmir::core::parse_json(body));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// Peak heap while importing the plain list, as a multiple of its size.
void BM_PlainList50k_PeakHeap(benchmark::State& state) {
    const std::string body = plain_list(50000);
    double ratio = 0;
    for (auto _ : state) {
        const std::size_t base = g_live.load();
        g_peak.store(base);
        auto profiles = tesmir::core::parse_subscription(body);
        benchmark::DoNotOptimize(profiles);
        ratio = static_cast<double>(g_peak.load() - base) / static_cast<double>(body.size());
    }
    state.counters["peak_over_input"] = ratio;
}

}  // namespace

BENCHMARK(BM_PlainList50k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64List50k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clash5k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XrayArray2k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XrayArray2k_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XrayArray2k_ParseJsonOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainList50k_PeakHeap)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
