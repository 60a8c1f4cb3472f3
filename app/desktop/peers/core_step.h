// A step of a peer action that calls the core: its failure is logged and
// told as a plain yes or no, so the action can still finish (reload a list,
// show the outcome) instead of unwinding.
#pragma once

#include <QDebug>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>

namespace velmora {

// Runs the step (a callable returning a task); true when it went through,
// false after logging the failure under the step's name.
template <typename Step> QCoro::Task<bool> stepSucceeded(const char *what, Step step) {
    try {
        auto running = step();
        co_await running;
        co_return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromUtf8(e.what());
        co_return false;
    }
}

} // namespace velmora
