// Frames per second the stand-in core produces for one 3840 x 2160 display
// when the consumer only releases each frame, against a plain memcpy of the
// same frame size measured in the same run.
#include "support/bench_main.h"
#include "support/ratio_reporter.h"
#include "velmora_core.h"
#include "velmora_sim.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 3840, kHeight = 2160;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 4;
const uint8_t kSid[16] = {0x6b, 0x1e, 0x2f, 0x3a, 0x4c, 0x5d, 0x4e, 0x7f,
                          0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0xf7};
const char *kSidText = "6b1e2f3a-4c5d-4e7f-8091-a2b3c4d5e6f7";
const char *kPeer = "900000001";

std::mutex gMu;
std::condition_variable gCv;
uint64_t gFrames = 0;
bool gPeerInfo = false;
double gMemcpyPerSecond = 0;
std::string gHome;

wire_uint_8_list *bytes(const void *data, size_t n) {
    wire_uint_8_list *rec = new_uint_8_list_0(int32_t(n));
    if (n) std::memcpy(rec->ptr, data, n);
    return rec;
}
wire_uint_8_list *text(const std::string &s) { return bytes(s.data(), s.size()); }

// The consumer: releases every announced frame at once, on the posting thread.
bool post(int64_t /*port*/, CoreValue *message) {
    if (!message || message->kind != CORE_VALUE_LIST || message->len < 2) return true;
    const CoreValue &item = message->as.items[1];
    if (item.kind != CORE_VALUE_LIST || item.len < 2) return true;
    const CoreValue &tag = item.as.items[0];
    if (tag.kind != CORE_VALUE_I32) return true;
    if (tag.as.i32 == 1) {
        free_WireSyncReturn(wire_session_next_rgba(bytes(kSid, 16), uintptr_t(item.as.items[1].as.i32)));
        std::lock_guard lk(gMu);
        ++gFrames;
        gCv.notify_all();
    } else if (tag.as.i32 == 0 && item.as.items[1].kind == CORE_VALUE_TEXT &&
               std::strstr(item.as.items[1].as.text, "\"peer_info\"")) {
        std::lock_guard lk(gMu);
        gPeerInfo = true;
        gCv.notify_all();
    }
    return true;
}

void startSession() {
    static bool started = false;
    if (started) return;
    started = true;
    char home[] = "/tmp/velmora-bench-XXXXXX";
    if (!mkdtemp(home)) std::abort();
    setenv("VELMORA_HOME", home, 1);
    gHome = home;
    velmora_core_main();
    store_post_function(post);
    const std::string peer = std::string(R"({"id":")") + kPeer +
                             R"(","password":"","displays":[{"x":0,"y":0,"width":3840,"height":2160}],"fps":0})";
    if (!velmora_sim_set_peer(peer.c_str())) std::abort();
    free_WireSyncReturn(wire_session_add_sync(bytes(kSid, 16), text(kPeer), false, false, false, false, false, text(""),
                                              false, text(""), false, nullptr));
    wire_session_start(1, bytes(kSid, 16), text(kPeer));
    {
        std::unique_lock lk(gMu);
        gCv.wait(lk, [] { return gPeerInfo; });
    }
    wire_session_set_size(2, bytes(kSid, 16), 0, kWidth, kHeight);
    std::unique_lock lk(gMu);
    gCv.wait(lk, [] { return gFrames > 0; });
}

void BM_MemcpyOf4kFrame(benchmark::State &state) {
    std::vector<uint8_t> src(kFrameBytes, 0x5a), dst(kFrameBytes);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kFrameBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // The rate the frames are held against (the last run is the one reported).
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (seconds > 0) gMemcpyPerSecond = double(state.iterations()) / seconds;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
    state.counters["per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FramesOf4kDisplay(benchmark::State &state) {
    startSession();
    auto t0 = std::chrono::steady_clock::now();
    uint64_t first = 0, last = 0;
    {
        std::lock_guard lk(gMu);
        first = gFrames;
    }
    for (auto _ : state) {
        std::unique_lock lk(gMu);
        const uint64_t want = gFrames + 1;
        gCv.wait(lk, [&] { return gFrames >= want; });
        last = gFrames;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double fps = seconds > 0 ? double(last - first) / seconds : 0;
    state.counters["fps"] = fps;
    if (gMemcpyPerSecond > 0) state.counters["ratio_to_memcpy"] = fps / gMemcpyPerSecond;
    if (session_get_rgba(kSidText, 0) == nullptr && last == first) state.SkipWithError("no frames");
}

} // namespace

BENCHMARK(BM_MemcpyOf4kFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FramesOf4kDisplay)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

int main(int argc, char **argv) {
    // A copy's time over a frame's time: the frame rate as a share of the copy rate.
    velmora::bench::RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{
        {"BM_MemcpyOf4kFrame/min_time:1.000", "BM_FramesOf4kDisplay/min_time:2.000/real_time"}});
    velmora::bench::runBenchmarks(argc, argv, &reporter);
    if (!gHome.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(gHome, ec);
    }
    return 0;
}
