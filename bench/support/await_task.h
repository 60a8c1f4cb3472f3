// Waiting for a task of the app from a benchmark's plain code: the event
// loop runs (blocking while nothing comes) until the task has finished.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <optional>
#include <type_traits>
#include <utility>

namespace velmora::bench {

template <typename T> T await(QCoro::Task<T> task) {
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        auto runner = [](QCoro::Task<T> t, bool &d) -> QCoro::Task<void> {
            co_await t;
            d = true;
        }(std::move(task), done);
        while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    } else {
        std::optional<T> result;
        auto runner = [](QCoro::Task<T> t, bool &d, std::optional<T> &r) -> QCoro::Task<void> {
            r.emplace(co_await t);
            d = true;
        }(std::move(task), done, result);
        while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return std::move(*result);
    }
}

} // namespace velmora::bench
