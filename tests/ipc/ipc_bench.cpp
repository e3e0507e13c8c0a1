// The service protocol's speed: read_frame on one very long line, and a
// status round trip against the fake service.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/floor.hpp"
#include "fake_service_control.hpp"
#include "ipc/client.hpp"
#include "ipc/proto.hpp"

namespace {

using namespace tesmir;

// The line again and again, handed out in read-buffer sized pieces as a
// socket would.
class RepeatingSource final : public ipc::ByteSource {
public:
    explicit RepeatingSource(const std::string& line) : line_(line) {}
    void rewind() { at_ = 0; }
    std::expected<std::size_t, std::string> read_some(std::span<char> buffer) override {
        const std::size_t n = std::min(buffer.size(), line_.size() - at_);
        std::memcpy(buffer.data(), line_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    const std::string& line_;
    std::size_t at_ = 0;
};

// One 10 MB line beside memchr over the same bytes. range(0) 1: a fresh reader
// for each line, as a request connection has; 0: one reader for every line,
// as the subscription keeps.
void BM_ReadFrameTenMegabyteLine(benchmark::State& state) {
    const std::string line = R"({"kind":"error","message":")" + std::string(10 * 1000 * 1000, 'x') + "\"}\n";
    const bool fresh = state.range(0) != 0;
    state.SetLabel(fresh ? "fresh reader" : "one reader");
    RepeatingSource source(line);
    // Far above the longest line the client takes from a service.
    constexpr std::size_t kAnyLength = std::size_t{64} << 20;
    ipc::FrameReader kept(ipc::kReadBufferSize, kAnyLength);
    bench::against_floors(
        state, {static_cast<double>(line.size()), "GB_per_s", 1e9},
        [&] {
            source.rewind();
            ipc::FrameReader own(ipc::kReadBufferSize, kAnyLength);
            auto frame = ipc::read_frame<ipc::Response>(fresh ? own : kept, source);
            if (!frame || !*frame) state.SkipWithError("frame not read");
            benchmark::DoNotOptimize(frame);
        },
        std::pair{"memchr", [&] { benchmark::DoNotOptimize(std::memchr(line.data(), '\n', line.size())); }});
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ReadFrameTenMegabyteLine)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

void BM_StatusRoundTrip(benchmark::State& state) {
    testing::TempDir dir;
    testing::FakeService service(dir.path(), core::Json::object());
    auto io = ipc::make_runtime();
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto reply = ipc::service_call(**io, service.endpoint(), ipc::StatusRequest{});
        const auto end = std::chrono::steady_clock::now();
        if (!reply) state.SkipWithError(reply.error().c_str());
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}
BENCHMARK(BM_StatusRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
