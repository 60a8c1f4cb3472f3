// Frames per second the stand-in core produces for one 3840 x 2160 display
// when the consumer only releases each frame, against a plain memcpy of the
// same frame size measured in the same run; and a 1280 x 720 camera's
// frames against a 1280 x 720 desktop's, each session on a stream of its own.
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
const char *kPeer = "900000001";
const char *kSmallPeer = "900000002";

std::mutex gMu;
std::condition_variable gCv;
// One session's stream: its id, and what arrived on it.
struct Stream {
    uint8_t sid[16];
    const char *sidText;
    uint64_t frames = 0;
    bool peerInfo = false;
    int held = -1; // the display of a frame kept back while another stream is measured
};
// By stream port: the 4k desktop, a 720p desktop and a 720p camera.
Stream gStreams[3] = {
    {{0x6b, 0x1e, 0x2f, 0x3a, 0x4c, 0x5d, 0x4e, 0x7f, 0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0xf7},
     "6b1e2f3a-4c5d-4e7f-8091-a2b3c4d5e6f7"},
    {{0x7b, 0x1e, 0x2f, 0x3a, 0x4c, 0x5d, 0x4e, 0x7f, 0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0xf7},
     "7b1e2f3a-4c5d-4e7f-8091-a2b3c4d5e6f7"},
    {{0x8b, 0x1e, 0x2f, 0x3a, 0x4c, 0x5d, 0x4e, 0x7f, 0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0xf7},
     "8b1e2f3a-4c5d-4e7f-8091-a2b3c4d5e6f7"},
};
uint64_t &gFrames = gStreams[0].frames;
// The port whose frames are released; the others keep their last frame, so
// their sessions draw nothing meanwhile (a display has one frame out at most).
int gActive = 1;
double gMemcpyPerSecond = 0;
std::string gHome;

wire_uint_8_list *bytes(const void *data, size_t n) {
    wire_uint_8_list *rec = new_uint_8_list_0(int32_t(n));
    if (n) std::memcpy(rec->ptr, data, n);
    return rec;
}
wire_uint_8_list *text(const std::string &s) { return bytes(s.data(), s.size()); }

// The consumer: releases every announced frame at once, on the posting thread.
bool post(int64_t port, CoreValue *message) {
    if (port < 1 || port > 3) return true;
    Stream &stream = gStreams[port - 1];
    if (!message || message->kind != CORE_VALUE_LIST || message->len < 2) return true;
    const CoreValue &item = message->as.items[1];
    if (item.kind != CORE_VALUE_LIST || item.len < 2) return true;
    const CoreValue &tag = item.as.items[0];
    if (tag.kind != CORE_VALUE_I32) return true;
    if (tag.as.i32 == 1) {
        {
            std::lock_guard lk(gMu);
            if (port != gActive) {
                stream.held = item.as.items[1].as.i32;
                return true;
            }
        }
        free_WireSyncReturn(wire_session_next_rgba(bytes(stream.sid, 16), uintptr_t(item.as.items[1].as.i32)));
        std::lock_guard lk(gMu);
        ++stream.frames;
        gCv.notify_all();
    } else if (tag.as.i32 == 0 && item.as.items[1].kind == CORE_VALUE_TEXT &&
               std::strstr(item.as.items[1].as.text, "\"peer_info\"")) {
        std::lock_guard lk(gMu);
        stream.peerInfo = true;
        gCv.notify_all();
    }
    return true;
}

// Releases the port's frames from now on, and holds the others'.
void activate(int port) {
    int held = -1;
    Stream &stream = gStreams[port - 1];
    {
        std::lock_guard lk(gMu);
        gActive = port;
        std::swap(held, stream.held);
    }
    if (held >= 0) free_WireSyncReturn(wire_session_next_rgba(bytes(stream.sid, 16), uintptr_t(held)));
}

// Adds and starts the session of a stream; answers once its first frame came.
void startStream(int port, const char *peer, bool camera, int width, int height) {
    activate(port);
    Stream &stream = gStreams[port - 1];
    free_WireSyncReturn(wire_session_add_sync(bytes(stream.sid, 16), text(peer), false, camera, false, false, false,
                                              text(""), false, text(""), false, nullptr));
    wire_session_start(port, bytes(stream.sid, 16), text(peer));
    {
        std::unique_lock lk(gMu);
        gCv.wait(lk, [&] { return stream.peerInfo; });
    }
    wire_session_set_size(10 + port, bytes(stream.sid, 16), 0, width, height);
    std::unique_lock lk(gMu);
    gCv.wait(lk, [&] { return stream.frames > 0; });
}

void startCore() {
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
    // The small peer's camera and desktop are of one size.
    const std::string small = std::string(R"({"id":")") + kSmallPeer +
                              R"(","password":"","displays":[{"x":0,"y":0,"width":1280,"height":720}],)"
                              R"("cameras":[{"x":0,"y":0,"width":1280,"height":720}],"fps":0})";
    if (!velmora_sim_set_peer(small.c_str())) std::abort();
}

void startSession() {
    static bool started = false;
    if (started) return;
    started = true;
    startCore();
    startStream(1, kPeer, false, kWidth, kHeight);
}

// Frames per second of a stream over the benchmark's run.
void measureFrames(benchmark::State &state, Stream &stream) {
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t first = 0, last = 0;
    {
        std::lock_guard lk(gMu);
        first = stream.frames;
    }
    for (auto _ : state) {
        std::unique_lock lk(gMu);
        const uint64_t want = stream.frames + 1;
        gCv.wait(lk, [&] { return stream.frames >= want; });
        last = stream.frames;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["fps"] = seconds > 0 ? double(last - first) / seconds : 0;
    if (last == first) state.SkipWithError("no frames");
}

// One session draws at a time: the others wait for their frame's release.
void BM_FramesOfDesktop720p(benchmark::State &state) {
    startCore();
    static bool started = false;
    if (!started) startStream(2, kSmallPeer, false, 1280, 720);
    started = true;
    activate(2);
    measureFrames(state, gStreams[1]);
}

void BM_FramesOfCamera720p(benchmark::State &state) {
    startCore();
    static bool started = false;
    if (!started) startStream(3, kSmallPeer, true, 1280, 720);
    started = true;
    activate(3);
    measureFrames(state, gStreams[2]);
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
    activate(1);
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
    if (session_get_rgba(gStreams[0].sidText, 0) == nullptr && last == first) state.SkipWithError("no frames");
}

} // namespace

BENCHMARK(BM_MemcpyOf4kFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FramesOf4kDisplay)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_FramesOfDesktop720p)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_FramesOfCamera720p)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

int main(int argc, char **argv) {
    // A copy's time over a frame's time: the frame rate as a share of the
    // copy rate; a desktop frame's time over a camera frame's: the camera's
    // rate as a share of the desktop's.
    velmora::bench::RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{
        {"BM_MemcpyOf4kFrame/min_time:1.000", "BM_FramesOf4kDisplay/min_time:2.000/real_time"},
        {"BM_FramesOfDesktop720p/min_time:2.000/real_time", "BM_FramesOfCamera720p/min_time:2.000/real_time"}});
    velmora::bench::runBenchmarks(argc, argv, &reporter);
    if (!gHome.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(gHome, ec);
    }
    return 0;
}
