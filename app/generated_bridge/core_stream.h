// A cold, single-listener stream of core items. Nothing is called until
// listen(); cancelling closes the port, and later core messages are lost.
#pragma once

#include "generated_bridge/bridge_runtime.h"
#include "generated_bridge/core_call_error.h"
#include "generated_bridge/core_task_meta.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>

namespace velmora {

class VelmoraWire;

class StreamSubscription {
public:
    StreamSubscription() = default;
    explicit StreamSubscription(int64_t port) : port_(port) {}
    void cancel() {
        if (port_) bridge::PortRegistry::instance().close(std::exchange(port_, 0));
    }
    bool isActive() const { return port_ && bridge::PortRegistry::instance().isOpen(port_); }
    int64_t port() const { return port_; }

private:
    int64_t port_ = 0;
};

// Reads one stream message like an async reply; answers the item value, or
// nothing for the end; throws for an error or an unknown action.
const WireValue *streamPayload(const WireValue &message);

template <typename T> class CoreStream {
public:
    using NativeCall = std::function<void(VelmoraWire &, int64_t port)>;
    using Decoder = T (*)(const WireValue &);
    using Opener = std::function<QString()>; // the port's name

    CoreStream(VelmoraWire *wire, const CoreTaskMeta *meta, Opener nameForPort, NativeCall call, Decoder decode)
        : wire_(wire), meta_(meta), nameForPort_(std::move(nameForPort)), call_(std::move(call)), decode_(decode) {}

    const CoreTaskMeta &meta() const { return *meta_; }

    // Callbacks run on the GUI thread while context lives; onError and onDone
    // end the stream.
    StreamSubscription listen(QObject *context, std::function<void(T)> onData,
                              std::function<void(std::exception_ptr)> onError = {}, std::function<void()> onDone = {}) {
        if (listened_) throw BridgeError(QStringLiteral("Stream has already been listened to."));
        listened_ = true;
        QPointer<QObject> guard(context);
        auto ended = std::make_shared<bool>(false);
        auto portBox = std::make_shared<int64_t>(0);
        auto fail = [guard, onError, ended, portBox](std::exception_ptr e) {
            if (*ended) return;
            *ended = true;
            if (*portBox) bridge::PortRegistry::instance().close(*portBox);
            if (guard && onError) onError(e);
        };
        auto decode = decode_;
        int64_t port = bridge::PortRegistry::instance().open(
            bridge::PortKind::Stream, nameForPort_(),
            [guard, onData, onDone, fail, decode, ended](const WireValue &message) {
                if (*ended || !guard) return;
                try {
                    const WireValue *payload = streamPayload(message);
                    if (!payload) {
                        *ended = true;
                        if (onDone) onDone();
                        return;
                    }
                    T item = decode(*payload);
                    onData(std::move(item));
                } catch (...) {
                    fail(std::current_exception());
                }
            });
        *portBox = port;
        if (context) {
            QObject::connect(context, &QObject::destroyed, [port] { bridge::PortRegistry::instance().close(port); });
        }
        try {
            call_(*wire_, port);
        } catch (...) {
            // A missing symbol fails the stream, reported like any stream error.
            auto e = std::current_exception();
            if (context) QTimer::singleShot(0, context, [fail, e] { fail(e); });
            else QTimer::singleShot(0, [fail, e] { fail(e); });
        }
        return StreamSubscription(port);
    }

private:
    VelmoraWire *wire_;
    const CoreTaskMeta *meta_;
    Opener nameForPort_;
    NativeCall call_;
    Decoder decode_;
    bool listened_ = false;
};

} // namespace velmora
