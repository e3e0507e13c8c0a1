// The JSON reader against nlohmann::json::parse on the same documents, and the
// string writer against nlohmann's dump of the same string.
#include "core/json.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using tesmir::core::Json;

// An engine configuration as the builders write it: nested objects, arrays
// of rules, texts of all kinds (~2 KB).
std::string engine_config() {
    return R"({
  "log": {"level": "warn", "timestamp": true},
  "dns": {
    "servers": [
      {"tag": "remote", "address": "https://1.1.1.1/dns-query", "detour": "proxy"},
      {"tag": "local", "address": "local", "detour": "direct"},
      {"tag": "block", "address": "rcode://success"}
    ],
    "rules": [
      {"outbound": "any", "server": "local"},
      {"domain_suffix": [".ru", ".su", ".xn--p1ai"], "server": "local"},
      {"rule_set": ["geosite-category-ads-all"], "server": "block"}
    ],
    "final": "remote",
    "strategy": "prefer_ipv4"
  },
  "inbounds": [
    {"type": "tun", "tag": "tun-in", "interface_name": "tesmir0", "address": ["172.19.0.1/30", "fdfe:dcba:9876::1/126"],
     "mtu": 9000, "auto_route": true, "strict_route": true, "stack": "mixed", "sniff": true},
    {"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 2080, "sniff": true}
  ],
  "outbounds": [
    {"type": "vless", "tag": "proxy", "server": "edge-01.example.net", "server_port": 443,
     "uuid": "b831381d-6324-4d53-ad4f-8cda48b30811", "flow": "xtls-rprx-vision",
     "tls": {"enabled": true, "server_name": "www.microsoft.com", "utls": {"enabled": true, "fingerprint": "chrome"},
             "reality": {"enabled": true, "public_key": "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0", "short_id": "0123abcd"}},
     "packet_encoding": "xudp"},
    {"type": "direct", "tag": "direct"},
    {"type": "block", "tag": "block"},
    {"type": "dns", "tag": "dns-out"}
  ],
  "route": {
    "rules": [
      {"protocol": "dns", "outbound": "dns-out"},
      {"ip_is_private": true, "outbound": "direct"},
      {"domain_suffix": ["yandex.ru", "vk.com", "gosuslugi.ru", "sberbank.ru"], "outbound": "direct"},
      {"process_name": ["Telegram.exe", "Discord.exe"], "outbound": "proxy"},
      {"rule_set": ["geoip-ru"], "outbound": "direct"}
    ],
    "rule_set": [
      {"tag": "geoip-ru", "type": "local", "format": "binary", "path": "rules/geoip-ru.srs"},
      {"tag": "geosite-category-ads-all", "type": "local", "format": "binary", "path": "rules/geosite-ads.srs"}
    ],
    "final": "proxy",
    "auto_detect_interface": true
  },
  "experimental": {"cache_file": {"enabled": true, "path": "cache.db"},
                   "clash_api": {"external_controller": "127.0.0.1:9090", "secret": "s3cr3t\u0021"}}
})";
}

// A subscription's profile list: 100 profiles, some names in Cyrillic.
std::string profile_list() {
    std::string out = "[";
    // Usage products are computed in long long: at i = 99 the download is 98765432 * 99 =
    // 9777777768, past the range of a 32-bit int.
    for (int i = 0; i < 100; ++i) {
        // Objects are joined by a comma and a newline, so the reader also skips white space
        // between array elements; only i = 0 gets no separator.
        if (i) out += ",\n";
        const std::string n = std::to_string(i);
        // Each object mixes UTF-8 names, an escaped slash, a null, a nested object and booleans;
        // favourite is true for multiples of 7, so 15 of the 100 (0, 7, ..., 98), and the uuid's
        // last group ends in 1000 + i, always four digits.
        out += R"({"id":")" + n + R"(-7f3e2a","name":"Сервер )" + n +
               R"( — Нидерланды 🇳🇱","protocol":"vless","address":"nl-)" + n +
               R"(.example.org","port":)" + std::to_string(443 + i) +
               R"(,"uuid":"b831381d-6324-4d53-ad4f-8cda48b3)" + std::to_string(1000 + i) +
               R"(","security":"reality","sni":"www.google.com","fingerprint":"chrome",)"
               R"("transport":{"type":"grpc","service_name":"grpc\/tun","path":null},)"
               R"("latency_ms":)" + std::to_string(20 + i * 3) +
               R"(,"usage":{"upload":)" + std::to_string(1234567LL * i) +
               R"(,"download":)" + std::to_string(98765432LL * i) + R"(},"favourite":)" +
               (i % 7 == 0 ? "true" : "false") + "}";
    }
    out += "]";
    return out;
}

// Numbers only: integers, negatives and doubles of every size.
std::string number_array() {
    std::string out = "[";
    for (int i = 0; i < 4000; ++i) {
        if (i) out += ',';
        // Four forms in turn by i % 4: at i = 2 the third gives 2.74e-3 (2 * 37 % 1000 = 74), and
        // at i = 47 the fourth gives 0.123456789012347, a long mantissa.
        switch (i % 4) {
            case 0: out += std::to_string(i * 7919); break;
            case 1: out += std::to_string(-i * 104729LL); break;
            case 2: out += std::to_string(i) + "." + std::to_string(i * 37 % 1000) + "e-3"; break;
            default: out += "0.1234567890123" + std::to_string(i % 100); break;
        }
    }
    out += "]";
    return out;
}

const std::string& document(int which) {
    // Built once, on the first call, so generating the documents never falls inside a timed loop;
    // which must be 0, 1 or 2, the range registered below.
    static const std::string documents[] = {engine_config(), profile_list(), number_array()};
    return documents[which];
}

// Indexed by the same benchmark argument as document, so its order must match the documents array.
const char* kNames[] = {"engine_config", "profile_list", "number_array"};

void BM_ParseJson(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) {
        auto value = tesmir::core::parse_json(text);
        // Kept alive before the check so the parse cannot be optimised away; a failed parse marks
        // the run skipped with the reader's own error text.
        benchmark::DoNotOptimize(value);
        if (!value) state.SkipWithError(value.error().text().c_str());
    }
    // Throughput is iterations times document size, so the two parsers compare as bytes per second
    // on each document.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) {
        // No callback, and false turns exceptions off, so a malformed document yields a discarded
        // value instead of throwing; the result is not checked here.
        auto value = Json::parse(text, nullptr, false);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// DenseRange(0, 2) registers one run for each of the arguments 0, 1 and 2, one per document, for
// each parser.
BENCHMARK(BM_ParseJson)->DenseRange(0, 2);
BENCHMARK(BM_NlohmannParse)->DenseRange(0, 2);

// The texts a typed record holds: short ASCII, a Cyrillic name, a log line
// with escapes.
const std::string kStrings[] = {
    "vless",
    "Сервер 12 — Нидерланды 🇳🇱",
    "2024/05/01 12:00:00 [Warning] [\"proxy\"] connection to edge-01.example.net:443 failed\r\n",
};

void BM_AppendJsonString(benchmark::State& state) {
    // Reused across iterations and cleared, so after the first pass its capacity is kept and only
    // the escaping and copying are timed.
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (const auto& s : kStrings) tesmir::core::append_json_string(out, s);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_NlohmannDumpString(benchmark::State& state) {
    std::string out;
    // The three values are built before the loop, so only dump is timed.
    const Json values[] = {Json(kStrings[0]), Json(kStrings[1]), Json(kStrings[2])};
    for (auto _ : state) {
        out.clear();
        for (const auto& v : values) out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(BM_AppendJsonString);
BENCHMARK(BM_NlohmannDumpString);

void BM_AppendCompactJson(benchmark::State& state) {
    // The profile list is parsed once with nlohmann outside the loop, where the default parse
    // throws on a bad document; only the compact writing of that tree is timed.
    const Json value = Json::parse(document(1));
    std::string out;
    for (auto _ : state) {
        out.clear();
        tesmir::core::append_compact_json(out, value);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_AppendCompactJson);

}  // namespace

BENCHMARK_MAIN();
