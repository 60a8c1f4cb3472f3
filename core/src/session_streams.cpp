/*
 * Stores a stream port per session id in a map under gMu: a start operation puts it in, replacing
 * an earlier one for that id, and a close takes it out, posts "close" and ends the stream.
 */
#include "session_streams.h"

#include "core_runtime.h"

#include <map>
#include <mutex>

namespace velmora::core {
namespace {

std::mutex gMu;
std::map<std::string, int64_t> gSessions; // session id → stream port

void openStream(int64_t port, const Args &args) {
    std::lock_guard lk(gMu);
    gSessions[args.sessionId()] = port;
}

} // namespace

void registerSessionStreamOperations() {
    registerStreamHandler("session_start", openStream);
    registerStreamHandler("session_start_with_displays", openStream);
    // Closing a session tells its stream "close", then ends it.
    registerHandler("session_close", [](const Args &args) -> WireValue {
        int64_t port = 0;
        {
            std::lock_guard lk(gMu);
            auto it = gSessions.find(args.sessionId());
            if (it == gSessions.end()) return nullptr;
            port = it->second;
            gSessions.erase(it);
        }
        // Posted with the lock released and the entry gone, so a second close finds nothing and
        // posts nothing.
        postItem(port, WireList{int32_t(0), std::string("close")});
        postEnd(port);
        return nullptr;
    });
}

size_t openSessionCount() {
    std::lock_guard lk(gMu);
    return gSessions.size();
}

} // namespace velmora::core
