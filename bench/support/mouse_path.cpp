/*
 * Times bursts of detached mouse calls on the bare core, each burst drained before the next.
 */
#include "mouse_path.h"

#include "generated_bridge/velmora_impl.h"
#include "platform/async_util.h"
#include "support/session_bench.h"

#include <QUuid>

namespace velmora::bench {

void bareMouseCalls(benchmark::State &state, const QString &message, int count) {
    VelmoraImpl &core = bareCore();
    const QUuid session = QUuid::createUuid();
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) runDetached(core.sessionSendMouse(session, message), QStringLiteral("bench: "));
        // Inside the timed loop, so the measured time includes finishing the calls.
        drainDetachedTasks();
    }
}

} // namespace velmora::bench
