// The bridge runtime: reply ports and the post function the core calls.
//
// The core has one post function per process, so the port registry is
// process-wide; it is the only place in the app with a lock. A posted
// message is copied at once into the registry's inbox and delivered on the
// GUI thread, in the order the core posted it.
#pragma once

#include "velmora_core.h"
#include "velmora_wire_value.hpp"

#include <QString>

#include <atomic>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

class QObject;

namespace velmora::bridge {

enum class PortKind { OneShot, Stream };

using PortHandler = std::function<void(const WireValue &message)>;

class PortRegistry {
public:
    static PortRegistry &instance();

    // GUI thread. A one-shot port closes after its first message; a stream
    // port after [2] or an error message.
    int64_t open(PortKind kind, QString name, PortHandler handler);
    void close(int64_t port);
    bool isOpen(int64_t port) const;
    size_t openCount() const;

    // Any thread: copies the message and queues it to the GUI thread.
    bool post(int64_t port, const CoreValue *message);

    // The C post function handed to the core.
    static bool postFunction(int64_t port, CoreValue *message);

private:
    PortRegistry();
    void deliverNext();
    void deliver(int64_t port, const WireValue &message);

    struct Posted {
        int64_t port = 0;
        WireValue message;
    };

    struct Entry {
        PortKind kind;
        QString name;
        std::shared_ptr<PortHandler> handler;
        bool acceptsMore = true;
        int queued = 0;
    };
    mutable std::mutex mu_;
    std::unordered_map<int64_t, Entry> ports_;
    std::deque<Posted> inbox_; // posted, not yet delivered
    std::atomic<int64_t> next_{1};
    QObject *dispatcher_;      // on the GUI thread: takes the inbox's messages
};

// True for the [2] end message and the [1, ...] error message of a stream.
bool isFinalStreamMessage(const WireValue &message);

// A one-shot reply port that a coroutine can co_await for its first message.
class OneShotReply : public std::enable_shared_from_this<OneShotReply> {
public:
    static std::shared_ptr<OneShotReply> open(const QString &name);
    ~OneShotReply();

    int64_t id() const { return id_; }
    void cancel();

    // co_await reply->message(): the awaiter shares the reply, so copies of
    // it made by the coroutine machinery all see the same state.
    struct Awaiter {
        std::shared_ptr<OneShotReply> reply;
        bool await_ready() const noexcept { return reply->value_.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { reply->continuation_ = h; }
        WireValue await_resume() { return std::move(*reply->value_); }
    };
    Awaiter message() { return Awaiter{shared_from_this()}; }

private:
    OneShotReply() = default;
    int64_t id_ = 0;
    std::optional<WireValue> value_;
    std::coroutine_handle<> continuation_;
};

} // namespace velmora::bridge
