// What the benchmarks of a movement path from the host to the core share:
// the host's end of the window's channel, and the baseline of bare mouse
// calls on the stand-in core.
#pragma once

#include "platform/platform_channel.h"

#include <QString>
#include <QVariant>

#include <benchmark/benchmark.h>

#include <utility>

namespace velmora::bench {

// The host's end of a window's channel: it answers each of the app's calls
// at once with grant, as the host answers a capture it allows, and keeps
// the app's handler of the host's calls for the case to call.
struct GrantingHost : HostChannel {
    explicit GrantingHost(QVariant grant) : grant_(std::move(grant)) {}
    QCoro::Task<QVariant> invokeMethod(const QString &, const QVariant &) override { co_return grant_; }
    void setMethodCallHandler(MethodCallHandler handler) override { app = std::move(handler); }

    MethodCallHandler app;

private:
    QVariant grant_;
};

// The baseline of a movement path: each iteration sends count mouse calls
// of message for one session through bareCore(), unawaited as the app sends
// them, and lets them all finish.
void bareMouseCalls(benchmark::State &state, const QString &message, int count);

} // namespace velmora::bench
