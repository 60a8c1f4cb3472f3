/*
 * Turns an on/off wish into one asynchronous Inhibit call and one matching UnInhibit. The reply's
 * cookie is the only handle to the inhibition, so release() can act only once it has arrived.
 * Until then pending_ blocks a second request, and the reply handler checks the result against the
 * latest wish in wanted_.
 */
#include "platform/keep_awake.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

namespace velmora {
namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

} // namespace

KeepAwake::KeepAwake(QDBusConnection bus, QObject *parent) : QObject(parent), bus_(std::move(bus)) {}

KeepAwake::~KeepAwake() { release(); }

void KeepAwake::setEnabled(bool enabled) {
    wanted_ = enabled;
    if (!enabled) {
        release();
        return;
    }
    // Repeated calls with true send one request: a second cookie would overwrite the first, which
    // could then not be given back.
    if (cookie_ || pending_ || !bus_.isConnected()) return;
    pending_ = true;
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
    msg << QStringLiteral("Velmora") << QStringLiteral("A remote session is open");
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(msg, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        pending_ = false;
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            qDebug().noquote() << "keep awake unavailable: " + reply.error().message();
            return;
        }
        cookie_ = reply.value();
        if (!wanted_) release(); // disabled while the request was on its way
    });
}

void KeepAwake::release() {
    if (!cookie_) return;
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
    msg << *cookie_;
    bus_.asyncCall(msg, 2000);
    // Forgetting the cookie keeps the destructor from returning it again after setEnabled(false).
    cookie_.reset();
}

} // namespace velmora
