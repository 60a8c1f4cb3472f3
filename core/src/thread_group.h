// Threads the core starts for work of its own (requests, simulated peers).
// None is detached: a finished thread is joined when the next one starts, the
// rest when the group goes. The owner makes its threads end first (a stop
// flag, a closed session), so the group's end waits only for that.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace velmora::core {

class ThreadGroup {
public:
    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup &) = delete;
    ThreadGroup &operator=(const ThreadGroup &) = delete;
    ~ThreadGroup() { joinAll(); }

    void start(std::function<void()> fn) {
        std::lock_guard lk(mu_);
        joinFinished();
        auto &slot = threads_.emplace_back();
        slot.thread = std::thread([this, &slot, fn = std::move(fn)] {
            fn();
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
