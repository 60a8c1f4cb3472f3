#include "models/file_model.h"

#include "models/model.h"

#include <stdexcept>

namespace velmora {

namespace {

std::function<QUuid()> sessionIdOf(QPointer<FFI> bundle) {
    return [bundle]() -> QUuid {
        if (!bundle) throw std::runtime_error("the session of the file model is gone");
        return bundle->sessionId();
    };
}

std::function<OverlayDialogManager *()> dialogsOf(QPointer<FFI> bundle) {
    return [bundle]() -> OverlayDialogManager * {
        return bundle && bundle->hasDialogManager() ? &bundle->dialogManager() : nullptr;
    };
}

} // namespace

FileModel::FileModel(FFI &parent)
    : fileFetcher(parent.impl(), sessionIdOf(&parent)),
      jobController(parent.impl(), JobID::of(parent.instance()), sessionIdOf(&parent), dialogsOf(&parent)),
      parent_(&parent) {}

QUuid FileModel::sessionId() const { return sessionIdOf(parent_)(); }

QCoro::Task<void> FileModel::onReady() {
    fileFetcher.beginRemoteSession();
    co_return;
}

void FileModel::receiveFileDir(const EventMap &evt) {
    fileFetcher.tryCompleteTask(eventText(evt, "value"), eventText(evt, "is_local"));
}

void FileModel::receiveEmptyDirs(const EventMap &evt) {
    fileFetcher.tryCompleteEmptyDirsTask(eventText(evt, "value"), eventText(evt, "is_local"));
}

void FileModel::handleJobError(const EventMap &evt) {
    bool ok = false;
    const int id = eventText(evt, "id").value_or(QString()).trimmed().toInt(&ok);
    if (ok) {
        const QString err = eventText(evt, "err").value_or(QStringLiteral("Unknown error"));
        if (id == 0) fileFetcher.tryCompleteRemoteTaskWithError(err);
        else fileFetcher.tryCompleteRecursiveTaskWithError(id, err);
    }
    jobController.jobError(evt);
}

} // namespace velmora
