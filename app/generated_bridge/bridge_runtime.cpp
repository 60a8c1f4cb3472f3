#include "generated_bridge/bridge_runtime.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

namespace velmora::bridge {

bool isFinalStreamMessage(const WireValue &message) {
    auto *l = message.get<WireList>();
    if (!l || l->empty() || !l->front().isInteger()) return false;
    auto action = l->front().asInteger();
    return action == 1 || action == 2;
}

size_t approximateBytes(const WireValue &message) {
    size_t bytes = sizeof(WireValue);
    if (auto *text = message.get<std::string>()) bytes += text->size();
    else if (auto *list = message.get<WireList>())
        for (const auto &item : *list) bytes += approximateBytes(item);
    else if (auto *raw = message.get<WireBytes>()) bytes += raw->data.size();
    else if (auto *ints = message.get<WireI32Data>()) bytes += ints->data.size() * sizeof(int32_t);
    return bytes;
}

PortRegistry &PortRegistry::instance() {
    static PortRegistry *registry = new PortRegistry(); // lives as long as the process
    return *registry;
}

// The core's threads wake the GUI thread through an eventfd that its event
// loop watches: a write, no lock shared with the GUI thread's own event
// queue and nothing allocated.
PortRegistry::PortRegistry() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void PortRegistry::watchWakeUps() {
    if (notifier_ || wakeFd_ < 0) return;
    notifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] {
        uint64_t count = 0;
        while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
        }
        drain();
    });
}

int64_t PortRegistry::open(PortKind kind, QString name, PortHandler handler) {
    watchWakeUps();
    int64_t id = next_.fetch_add(1);
    std::lock_guard lk(mu_);
    ports_.emplace(id, Entry{kind, std::move(name), std::make_shared<PortHandler>(std::move(handler)), {}});
    return id;
}

int64_t PortRegistry::openOneShot(QString name, std::weak_ptr<OneShotReply> reply) {
    watchWakeUps();
    int64_t id = next_.fetch_add(1);
    std::lock_guard lk(mu_);
    ports_.emplace(id, Entry{PortKind::OneShot, std::move(name), nullptr, std::move(reply)});
    return id;
}

void PortRegistry::close(int64_t port) {
    std::lock_guard lk(mu_);
    ports_.erase(port);
}

bool PortRegistry::isOpen(int64_t port) const {
    std::lock_guard lk(mu_);
    return ports_.count(port) != 0;
}

size_t PortRegistry::openCount() const {
    std::lock_guard lk(mu_);
    return ports_.size();
}

size_t PortRegistry::queuedBytes(int64_t port) const {
    std::lock_guard lk(mu_);
    auto it = ports_.find(port);
    return it == ports_.end() ? 0 : it->second.queuedBytes;
}

bool PortRegistry::post(int64_t port, const CoreValue *message) {
    // The one copy: the core frees its message when this returns.
    WireValue copy;
    try {
        copy = copyFromCore(message);
    } catch (const MalformedCoreValue &e) {
        // The waiting call fails (a stream ends) with the reason instead of
        // the message reaching a decoder.
        copy = WireList{int32_t(1), std::string("MALFORMED_MESSAGE"), std::string(e.what()), nullptr};
    }
    bool wake = false;
    const size_t bytes = approximateBytes(copy);
    {
        std::lock_guard lk(mu_);
        auto it = ports_.find(port);
        if (it == ports_.end() || !it->second.acceptsMore) return false;
        Entry &e = it->second;
        const bool final = e.kind == PortKind::OneShot || isFinalStreamMessage(copy);
        if (!final && e.queuedBytes > kMaxQueuedBytes) return false;
        if (final) e.acceptsMore = false;
        ++e.queued;
        e.queuedBytes += bytes;
        pending_.push_back(Pending{port, std::move(copy), bytes});
        wake = !std::exchange(wakePosted_, true);
    }
    if (wake) wakeGuiThread();
    return true;
}

void PortRegistry::wakeGuiThread() {
    const uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void PortRegistry::drain() {
    // Only what is queued now, and for a slice of a frame at most: messages
    // that arrive meanwhile or are left over wait for the next turn, so
    // timers and painting still run while a stream floods in (a terminal
    // printing megabytes).
    const auto started = std::chrono::steady_clock::now();
    size_t budget = 0;
    {
        std::lock_guard lk(mu_);
        wakePosted_ = false; // posts from here on wake the GUI thread again
        budget = pending_.size();
    }
    for (; budget > 0; --budget) {
        Pending next;
        bool wake = false;
        {
            std::lock_guard lk(mu_);
            if (pending_.empty()) break;
            next = std::move(pending_.front());
            pending_.pop_front();
            // A handler may run a nested event loop (a modal dialog): the
            // messages behind this one must reach it, so a wake-up is due
            // before the handler runs. Both drains take from the one queue,
            // so the order holds.
            if (!pending_.empty()) wake = !std::exchange(wakePosted_, true);
        }
        if (wake) wakeGuiThread();
        deliver(next.port, std::move(next.message), next.bytes);
        // A wake-up is already due for whatever is left (see above).
        if (std::chrono::steady_clock::now() - started >= kDrainSlice) break;
    }
}

void PortRegistry::deliver(int64_t port, WireValue &&message, size_t bytes) {
    std::shared_ptr<PortHandler> handler;
    std::shared_ptr<OneShotReply> reply;
    {
        std::lock_guard lk(mu_);
        auto it = ports_.find(port);
        if (it == ports_.end()) return; // closed meanwhile: the message is lost
        if (it->second.handler) handler = it->second.handler;
        else reply = it->second.reply.lock();
        it->second.queuedBytes -= std::min(bytes, it->second.queuedBytes);
        if (--it->second.queued == 0 && !it->second.acceptsMore) ports_.erase(it);
    }
    if (reply) reply->complete(std::move(message));
    else if (handler) (*handler)(message);
}

bool PortRegistry::postFunction(int64_t port, CoreValue *message) { return instance().post(port, message); }

// ---- one-shot replies --------------------------------------------------------

std::shared_ptr<OneShotReply> OneShotReply::open(const QString &name) {
    auto reply = std::make_shared<OneShotReply>(Key{});
    reply->id_ = PortRegistry::instance().openOneShot(name, reply);
    return reply;
}

void OneShotReply::complete(WireValue &&message) {
    answered_ = true;
    value_ = std::move(message);
    if (auto h = std::exchange(continuation_, {})) h.resume();
}

OneShotReply::~OneShotReply() { cancel(); }

void OneShotReply::cancel() {
    // An answered port is gone from the registry already.
    if (id_ && !answered_) PortRegistry::instance().close(id_);
}

} // namespace velmora::bridge
