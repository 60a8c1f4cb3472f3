// The session bundle of one connection (and, without a session, the window's
// permanent global bundle). Only what the application shell needs is here;
// the session model fills in its models.
#pragma once

#include "models/native_model.h"
#include "platform/rx.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

namespace velmora {

class AppInstance;
class FFI;

// Peer state and the dispatcher of the bundle's events.
class FfiModel : public QObject {
    Q_OBJECT
public:
    explicit FfiModel(FFI &parent) : parent_(&parent) {}
    // Receives the window's global events that no handler took.
    QCoro::Task<void> handleEvent(const EventMap &event);
    // Makes this model the fallback receiver of the window's global events.
    void startEventListener(PlatformFFI &ffi);
    int receivedEvents = 0;

private:
    FFI *parent_;
};

// The incoming service of the window.
class ServerModel : public QObject {
    Q_OBJECT
public:
    ServerModel(FFI &parent, AppInstance &instance) : parent_(&parent), instance_(&instance) {}
    QCoro::Task<void> startService();
    Rx<bool> serviceStarted{false};
    bool hideCm = false; // the connection manager started hidden

private:
    FFI *parent_;
    AppInstance *instance_;
};

class AbModel : public QObject {
    Q_OBJECT
public:
    QCoro::Task<void> loadCache();
    bool cacheLoaded = false;
};

class GroupModel : public QObject {
    Q_OBJECT
public:
    QCoro::Task<void> loadCache();
    bool cacheLoaded = false;
};

class UserModel : public QObject {
    Q_OBJECT
public:
    QCoro::Task<void> refreshCurrentUser();
    Rx<QString> userName;
};

class PeerTabModel : public QObject {
    Q_OBJECT
public:
    void setShiftDown(bool down) { shiftDown.set(down); }
    Rx<bool> shiftDown{false};
};

class FFI : public QObject {
    Q_OBJECT
public:
    // Without a session id the bundle makes a random one.
    explicit FFI(AppInstance &instance, QUuid sessionId = {});

    AppInstance &instance() { return *instance_; }
    QUuid sessionId;
    QString id; // the peer id

    FfiModel ffiModel{*this};
    ServerModel serverModel;
    AbModel abModel;
    GroupModel groupModel;
    UserModel userModel;
    PeerTabModel peerTabModel;

private:
    AppInstance *instance_;
};

} // namespace velmora
