#include "models/model.h"

#include "platform/app_instance.h"

#include <QDebug>

namespace velmora {

FFI::FFI(AppInstance &instance, QUuid id)
    : sessionId(id.isNull() ? QUuid::createUuid() : id), serverModel(*this, instance), instance_(&instance) {}

QCoro::Task<void> FfiModel::handleEvent(const EventMap &event) {
    ++receivedEvents;
    co_return;
}

void FfiModel::startEventListener(PlatformFFI &ffi) {
    ffi.setEventCallback([this](const EventMap &event) { return handleEvent(event); });
}

QCoro::Task<void> ServerModel::startService() {
    serviceStarted.set(true);
    parent_->ffiModel.startEventListener(instance_->platformFFI());
    co_await instance_->platformFFI().ffiBind().mainStartService();
}

QCoro::Task<void> AbModel::loadCache() {
    cacheLoaded = true;
    co_return;
}

QCoro::Task<void> GroupModel::loadCache() {
    cacheLoaded = true;
    co_return;
}

QCoro::Task<void> UserModel::refreshCurrentUser() { co_return; }

} // namespace velmora
