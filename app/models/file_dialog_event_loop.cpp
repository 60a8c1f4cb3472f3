/*
 * Decides, before each overwrite question of the queue is handled, whether an earlier answer
 * already settles it. The pass calls onPreConsume first, which finds the batch of the conflict's
 * job and writes the decision into the event; the event's callback then hands that decision to the
 * file model. The decision is shared by consecutive questions of one batch and dropped when the
 * batch changes or the queue runs empty.
 */
#include "models/file_dialog_event_loop.h"

#include "models/file_model.h"

#include <QDebug>

namespace velmora {

std::optional<int> conflictJobId(const EventMap &evt) {
    try {
        // A missing id becomes an empty text, which fails the conversion like "1.5" does, so both
        // give no id; " 12 " gives 12.
        bool ok = false;
        const int id = eventText(evt, "id").value_or(QString()).trimmed().toInt(&ok);
        return ok ? std::optional<int>(id) : std::nullopt;
    } catch (const EventFieldError &) {
        return std::nullopt; // an object or a list has no text form
    }
}

FileDialogEvent::Callback FileDialogEvent::findCallback(FileDialogType) const {
    if (!fileModel) return {};
    QPointer<FileModel> model = fileModel;
    // Copied when the callback is built, so onPreConsume must have filled both fields before
    // consume runs.
    const std::optional<bool> answer = overrideConfirm;
    const bool skipIt = skip;
    return [model, answer, skipIt](const EventMap &data) -> QCoro::Task<void> {
        if (!model) co_return;
        auto asked = model->overrideFileConfirm(data, answer, skipIt);
        co_await asked;
    };
}

namespace {

QString answerText(std::optional<bool> v) {
    return v ? (*v ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null");
}

} // namespace

QCoro::Task<void> FileDialogEventLoop::onPreConsume(Event &base) {
    auto &evt = static_cast<FileDialogEvent &>(base);
    FileModel *model = evt.fileModel.data();
    const std::optional<int> id = conflictJobId(evt.data);
    std::optional<int> batch;
    if (model && id) batch = model->jobController.transferConflictBatchId(*id);
    // The check on batch matters: without it a question with no batch would equal an absent
    // remembered batch and count as remembered.
    const bool remembered = model && batch && batch == model->jobController.rememberedBatchId();
    if (batch == currentBatchId || remembered) {
        currentBatchId = batch;
    } else {
        currentBatchId = batch;
        overrideConfirm.reset();
        skip = false;
    }
    if (remembered) {
        overrideConfirm = model->jobController.transferConflictRememberOverrideConfirm(batch);
        // A remembered batch without a yes or no means skipping, so the question is settled either
        // way.
        skip = !overrideConfirm.has_value();
    }
    evt.overrideConfirm = overrideConfirm;
    evt.skip = skip;
    qDebug().noquote() << QStringLiteral("FileDialogEventLoop: consuming<jobId: ") + eventTextOr(evt.data, "id") +
                              QStringLiteral(" batchId: ") +
                              (batch ? QString::number(*batch) : QStringLiteral("null")) +
                              QStringLiteral(" overrideConfirm: ") + answerText(overrideConfirm) +
                              QStringLiteral(", skip: ") + (skip ? QStringLiteral("true") : QStringLiteral("false")) +
                              QStringLiteral(">");
    co_return;
}

QCoro::Task<void> FileDialogEventLoop::onEventsClear() {
    currentBatchId.reset();
    overrideConfirm.reset();
    skip = false;
    co_return;
}

} // namespace velmora
