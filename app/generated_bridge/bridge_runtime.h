// The bridge runtime: reply ports and the post function the core calls.
//
// The core has one post function per process, so the port registry is
// process-wide; it is the only place in the app with a lock. A posted
// message is copied once, at once, and delivered on the GUI thread, in the
// order the core posted it to that port.
//
// Posted messages of every port wait in one queue that the GUI thread
// drains; only a post that finds the queue idle wakes the GUI thread, so a
// burst of replies (several calls in flight, a stream of frames) costs one
// wake-up, and a reply costs no event of its own.
//
// What waits is bounded per stream port: while more than kMaxQueuedBytes of
// a stream's messages wait for the GUI thread, posts to it are refused, so a
// fast producer (a terminal printing without end) holds back instead of
// filling memory. The end of a stream is never refused.
#pragma once

#include "velmora_adaptive_mutex.hpp"
#include "velmora_core.h"
#include "velmora_wire_value.hpp"

#include <QString>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <deque>

class QSocketNotifier;

namespace velmora::bridge {

enum class PortKind { OneShot, Stream };

using PortHandler = std::function<void(const WireValue &message)>;

class OneShotReply;

// About how much memory a copied message holds.
size_t approximateBytes(const WireValue &message);

class PortRegistry {
public:
    static constexpr size_t kMaxQueuedBytes = size_t(8) << 20;
    // How long one turn of the GUI thread delivers messages before it lets
    // other events run.
    static constexpr std::chrono::milliseconds kDrainSlice{8};

    static PortRegistry &instance();

    // GUI thread. A one-shot port closes after its first message; a stream
    // port after [2] or an error message.
    int64_t open(PortKind kind, QString name, PortHandler handler);
    // A one-shot port whose message goes straight to its reply.
    int64_t openOneShot(QString name, std::weak_ptr<OneShotReply> reply);
    void close(int64_t port);
    bool isOpen(int64_t port) const;
    size_t openCount() const;
    // What of a port's messages waits for the GUI thread, in bytes.
    size_t queuedBytes(int64_t port) const;

    // Any thread: copies the message and queues it to the GUI thread. False
    // when the port is closed, or when its queue is full (try again later).
    bool post(int64_t port, const CoreValue *message);

    // The C post function handed to the core.
    static bool postFunction(int64_t port, CoreValue *message);

    // GUI thread: delivers the messages queued so far, in order.
    void drain();

private:
    PortRegistry();
    void deliver(int64_t port, WireValue &&message, size_t bytes);
    void wakeGuiThread();
    void watchWakeUps(); // GUI thread, before the first port opens

    struct Entry {
        PortKind kind;
        QString name;
        std::shared_ptr<PortHandler> handler; // stream ports
        std::weak_ptr<OneShotReply> reply;    // one-shot ports
        bool acceptsMore = true;
        int queued = 0;
        size_t queuedBytes = 0;
    };
    struct Pending {
        int64_t port;
        WireValue message;
        size_t bytes = 0;
    };
    mutable AdaptiveMutex mu_;
    std::unordered_map<int64_t, Entry> ports_;
    std::deque<Pending> pending_;
    bool wakePosted_ = false; // a drain is due: posts need not wake the GUI thread
    std::atomic<int64_t> next_{1};
    int wakeFd_;
    QSocketNotifier *notifier_ = nullptr;
};

// True for the [2] end message and the [1, ...] error message of a stream.
bool isFinalStreamMessage(const WireValue &message);

// A one-shot reply port that a coroutine can co_await for its first message.
class OneShotReply : public std::enable_shared_from_this<OneShotReply> {
    struct Key {};

public:
    static std::shared_ptr<OneShotReply> open(const QString &name);
    explicit OneShotReply(Key) {}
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
    friend class PortRegistry;
    void complete(WireValue &&message);

    int64_t id_ = 0;
    bool answered_ = false;
    std::optional<WireValue> value_;
    std::coroutine_handle<> continuation_;
};

} // namespace velmora::bridge
