#include "global_streams.h"

#include "core_runtime.h"

#include <map>
#include <mutex>

namespace velmora::core {
namespace {

std::mutex gMu;
std::map<int64_t, std::string> gStreams; // port → app type

bool matches(const std::string &target, const std::string &appType) {
    if (target == "all") return true;
    if (target == "non-main") return appType != "main";
    return target == appType;
}

} // namespace

void registerGlobalStreamOperations() {
    registerStreamHandler("start_global_event_stream", [](int64_t port, const Args &args) {
        std::lock_guard lk(gMu);
        gStreams[port] = args.text("appType");
    });
}

void sendGlobalEvent(const std::string &target, const std::string &eventJson) {
    std::vector<int64_t> ports;
    {
        std::lock_guard lk(gMu);
        for (const auto &[port, type] : gStreams)
            if (matches(target, type)) ports.push_back(port);
    }
    runOnCoreThread([ports, eventJson] {
        for (int64_t p : ports) {
            // A port the app has closed refuses the post; forget it then.
            if (!postItem(p, eventJson)) {
                std::lock_guard lk(gMu);
                gStreams.erase(p);
            }
        }
    });
}

} // namespace velmora::core
