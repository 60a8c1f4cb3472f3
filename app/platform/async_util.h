// Running a task without awaiting it: its failure is logged, never lost.
#pragma once

#include <QDebug>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>

namespace velmora {

inline QCoro::Task<void> runDetached(QCoro::Task<void> task, QString label) {
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qWarning().noquote() << label + QString::fromUtf8(e.what());
    } catch (...) {
        qWarning().noquote() << label + QStringLiteral("unknown error");
    }
}

} // namespace velmora
