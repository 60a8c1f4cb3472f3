#include "generated_bridge/bridge_runtime.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace velmora::bridge {

bool isFinalStreamMessage(const WireValue &message) {
    auto *l = message.get<WireList>();
    if (!l || l->empty() || !l->front().isInteger()) return false;
    auto action = l->front().asInteger();
    return action == 1 || action == 2;
}

PortRegistry &PortRegistry::instance() {
    static PortRegistry *registry = new PortRegistry(); // lives as long as the process
    return *registry;
}

PortRegistry::PortRegistry() : dispatcher_(new QObject()) {
    if (auto *app = QCoreApplication::instance()) dispatcher_->moveToThread(app->thread());
}

int64_t PortRegistry::open(PortKind kind, QString name, PortHandler handler) {
    int64_t id = next_.fetch_add(1);
    std::lock_guard lk(mu_);
    ports_.emplace(id, Entry{kind, std::move(name), std::make_shared<PortHandler>(std::move(handler))});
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

bool PortRegistry::post(int64_t port, const CoreValue *message) {
    WireValue copy;
    try {
        copy = copyFromCore(message);
    } catch (const MalformedCoreValue &e) {
        // The waiting call fails (a stream ends) with the reason instead of
        // the message reaching a decoder.
        copy = WireList{int32_t(1), std::string("MALFORMED_MESSAGE"), std::string(e.what()), nullptr};
    }
    {
        std::lock_guard lk(mu_);
        auto it = ports_.find(port);
        if (it == ports_.end() || !it->second.acceptsMore) return false;
        Entry &e = it->second;
        if (e.kind == PortKind::OneShot || isFinalStreamMessage(copy)) e.acceptsMore = false;
        ++e.queued;
    }
    QMetaObject::invokeMethod(
        dispatcher_, [this, port, copy = std::move(copy)] { deliver(port, copy); }, Qt::QueuedConnection);
    return true;
}

void PortRegistry::deliver(int64_t port, const WireValue &message) {
    std::shared_ptr<PortHandler> handler;
    {
        std::lock_guard lk(mu_);
        auto it = ports_.find(port);
        if (it == ports_.end()) return; // closed meanwhile: the message is lost
        handler = it->second.handler;
        if (--it->second.queued == 0 && !it->second.acceptsMore) ports_.erase(it);
    }
    (*handler)(message);
}

bool PortRegistry::postFunction(int64_t port, CoreValue *message) { return instance().post(port, message); }

// ---- one-shot replies --------------------------------------------------------

std::shared_ptr<OneShotReply> OneShotReply::open(const QString &name) {
    std::shared_ptr<OneShotReply> reply(new OneShotReply());
    std::weak_ptr<OneShotReply> weak = reply;
    reply->id_ = PortRegistry::instance().open(PortKind::OneShot, name, [weak](const WireValue &message) {
        auto self = weak.lock();
        if (!self) return;
        self->value_ = message;
        if (auto h = std::exchange(self->continuation_, {})) h.resume();
    });
    return reply;
}

OneShotReply::~OneShotReply() { cancel(); }

void OneShotReply::cancel() {
    if (id_) PortRegistry::instance().close(id_);
}

} // namespace velmora::bridge
