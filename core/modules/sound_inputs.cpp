// The sound module: the capture devices through the PulseAudio client API,
// on the calling thread with a main loop of its own.
#include "sound_inputs.h"

#include <pulse/pulseaudio.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Filled by onSource while the loop is dispatched on the calling thread, so it needs no lock.
struct Listing {
    std::vector<std::string> inputs;
    bool loopback = false;
    bool done = false;
};

// Called once per source, then once more with a nonzero eol, which carries no device and ends the
// wait in velmora_sound_inputs.
void onSource(pa_context *, const pa_source_info *info, int eol, void *data) {
    auto *listing = static_cast<Listing *>(data);
    if (eol != 0) {
        listing->done = true;
        return;
    }
    if (!info) return;
    // A monitor source records what an output plays. It is no microphone, so it only sets the
    // loopback flag and stays out of the list.
    if (info->monitor_of_sink != PA_INVALID_INDEX) {
        listing->loopback = true;
        return;
    }
    listing->inputs.emplace_back(info->description && *info->description ? info->description : info->name);
}

// Runs the loop until done() or the deadline; false at the deadline.
template <typename Done> bool runUntil(pa_mainloop *loop, Clock::time_point deadline, Done done) {
    while (!done()) {
        // The time left is worked out again on each turn, so many small events cannot stretch the
        // wait past the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        if (pa_mainloop_prepare(loop, int(left)) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
            return false;
    }
    return true;
}

} // namespace

int velmora_sound_inputs(char *out, int size, int timeoutMs) {
    // One deadline covers both connecting and listing: with 1000 ms, a connection that takes 300
    // ms leaves 700 ms for the list.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop) return -1;
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "velmora");
    Listing listing;
    bool answered = false;
    // Asking never starts a sound server of its own.
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        auto state = [context] { return pa_context_get_state(context); };
        // The wait also ends when the connection fails, so a true result does not yet mean ready;
        // the state is checked again below.
        const bool ready = runUntil(loop, deadline, [&] {
            const pa_context_state_t s = state();
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        });
        if (ready && state() == PA_CONTEXT_READY) {
            if (pa_operation *op = pa_context_get_source_info_list(context, onSource, &listing)) {
                // A lost connection ends this wait too, and only a finished list counts as an
                // answer.
                answered = runUntil(loop, deadline, [&] { return listing.done || !PA_CONTEXT_IS_GOOD(state()); }) &&
                           listing.done;
                pa_operation_unref(op);
            }
        }
        // The order matters: the context uses the loop's API, so it is disconnected and released
        // before the loop is freed.
        pa_context_disconnect(context);
    }
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    if (!answered) return -1;
    // Device names may hold invalid UTF-8, which would make a plain dump throw; here such bytes
    // are replaced.
    const std::string text = nlohmann::json{{"inputs", listing.inputs}, {"loopback", listing.loopback}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The terminating NUL needs room too: a text of 40 bytes needs a size of 41. Nothing is
    // written when it does not fit, and -2 tells this from -1, no answer.
    if (int(text.size()) + 1 > size) return -2;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return int(text.size());
}
