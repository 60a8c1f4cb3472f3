// Threads the core starts for work of its own (requests, simulated peers).
// None is detached: a finished thread is joined when the next one starts, the
// rest when the group goes. The owner makes its threads end first (a stop
// flag, a closed session), so the group's end waits only for that.
#pragma once

#include "core_runtime.h"

#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace velmora::core {

// Runs the body of a core thread. An exception that leaves a thread ends the
// whole process, the app with it; the core's own failures are handled where
// they happen, and anything else still stops only this piece of work, with
// a line in the core log.
template <typename F> void runGuarded(const char *what, F &&fn) noexcept {
    try {
        fn();
    } catch (const std::exception &e) {
        coreLog(std::string(what) + " stopped on an unexpected error: " + e.what());
    } catch (...) {
        coreLog(std::string(what) + " stopped on an unexpected error");
    }
}

class ThreadGroup {
public:
    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup &) = delete;
    ThreadGroup &operator=(const ThreadGroup &) = delete;
    ~ThreadGroup() { joinAll(); }

    // what: the work, for the log ("a simulated peer").
    void start(const char *what, std::function<void()> fn) {
        std::lock_guard lk(mu_);
        joinFinished();
        auto &slot = threads_.emplace_back();
        slot.thread = std::thread([this, &slot, what, fn = std::move(fn)] {
            runGuarded(what, fn);
            std::lock_guard done(mu_);
            slot.finished = true;
        });
    }

    // Waits for every thread started so far.
    void joinAll() {
        std::list<Slot> all;
        {
            std::lock_guard lk(mu_);
            all.swap(threads_);
        }
        for (auto &slot : all) slot.thread.join();
    }

private:
    struct Slot {
        std::thread thread;
        bool finished = false;
    };
    // Called with mu_ held; a finished thread no longer needs the lock.
    void joinFinished() {
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->finished) {
                it->thread.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::mutex mu_;
    std::list<Slot> threads_;
};

} // namespace velmora::core
