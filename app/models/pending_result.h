// A result that comes later, which any number of coroutines can wait for:
// completed once with a value or failed once with an error. Waiters resume
// on a later turn of the event loop, after the code that completed it.
#pragma once

#include "platform/async_util.h"

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

template <typename T> class PendingResult {
public:
    PendingResult() : state_(std::make_shared<State>()) {}

    bool isCompleted() const { return state_->done; }

    // Completes once; later calls answer false and change nothing.
    bool complete(T value) {
        if (state_->done) return false;
        state_->value = std::move(value);
        finish();
        return true;
    }
    bool fail(std::exception_ptr error) {
        if (state_->done) return false;
        state_->error = std::move(error);
        finish();
        return true;
    }
    bool fail(const std::string &text) { return fail(std::make_exception_ptr(std::runtime_error(text))); }

    // The value, or the error thrown.
    QCoro::Task<T> wait() const { return waitOn(state_); }

private:
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };
    // Kept trivially destructible: some compilers mishandle awaiter temporaries with members that need one.
    struct Awaiter {
        State *state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    static QCoro::Task<T> waitOn(std::shared_ptr<State> state) {
        co_await Awaiter{state.get()};
        if (state->error) std::rethrow_exception(state->error);
        // A copy for each waiter: the task's return takes what it is given.
        T copy = *state->value;
        co_return copy;
    }
    void finish() {
        state_->done = true;
        for (auto h : std::exchange(state_->waiters, {})) resumeLater(h);
    }

    std::shared_ptr<State> state_;
};

} // namespace velmora
