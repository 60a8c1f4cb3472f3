#include "voice_calls.h"

#include "core_runtime.h"
#include "session_table.h"
#include "sim_peers.h"
#include "thread_group.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace velmora::core {

namespace {

using ojson = nlohmann::ordered_json;

// How long the simulated peer takes to answer a request.
constexpr auto kAnswerDelay = std::chrono::seconds(1);

// One call per session; every request or close starts a new turn, so an
// answer of an earlier turn is never posted.
struct VoiceCalls {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, uint64_t> turns; // session id → its latest turn
    uint64_t lastTurn = 0;
    bool stopping = false;
    ThreadGroup threads;
    ~VoiceCalls() {
        {
            std::lock_guard lk(mu);
            stopping = true;
        }
        cv.notify_all();
        threads.joinAll();
    }

    uint64_t nextTurn(const std::string &sid) {
        std::lock_guard lk(mu);
        const uint64_t turn = ++lastTurn;
        turns[sid] = turn;
        cv.notify_all();
        return turn;
    }

    // Waits out the peer's answer; false when the turn was overtaken.
    bool waitForAnswer(const std::string &sid, uint64_t turn) {
        std::unique_lock lk(mu);
        const bool overtaken =
            cv.wait_for(lk, kAnswerDelay, [&] { return stopping || turns[sid] != turn || !findSession(sid); });
        if (overtaken) return false;
        turns.erase(sid);
        return true;
    }
} gCalls;

void post(Session &s, const char *name, const char *reason = nullptr) {
    ojson ev{{"name", name}};
    if (reason) ev["reason"] = reason;
    s.postEvent(ev);
}

} // namespace

void registerVoiceCallOperations() {
    registerHandler("session_request_voice_call", [](const Args &args) -> WireValue {
        auto s = findSession(args.sessionId());
        if (!s) throw CoreError("NO_SESSION", "The session does not exist");
        std::string problem;
        const auto peer = findSimPeer(s->peerId, &problem);
        const bool refuses = !peer || peer->refusesVoiceCalls;
        const uint64_t turn = gCalls.nextTurn(s->sid);
        post(*s, "on_voice_call_waiting");
        gCalls.threads.start("a voice-call answer", [s, turn, refuses] {
            if (!gCalls.waitForAnswer(s->sid, turn)) return;
            if (refuses) post(*s, "on_voice_call_closed", "refused");
            else post(*s, "on_voice_call_started");
        });
        return nullptr;
    });
    registerHandler("session_close_voice_call", [](const Args &args) -> WireValue {
        auto s = findSession(args.sessionId());
        if (!s) throw CoreError("NO_SESSION", "The session does not exist");
        gCalls.nextTurn(s->sid);
        post(*s, "on_voice_call_closed", "closed");
        return nullptr;
    });
}

} // namespace velmora::core
