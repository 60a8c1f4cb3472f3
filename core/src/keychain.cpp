#include "keychain.h"

#include "core_module.h"
#include "core_runtime.h"
#include "secret_service.h"
#include "state_files.h"
#include "thread_group.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

namespace velmora::core::keychain {
namespace {

using namespace std::chrono_literals;

// How long one Secret Service call may take before the keychain gives up on it.
constexpr auto kCallLimit = 2s;
// How long a first read waits for the entries being loaded at start.
constexpr auto kFirstReadWait = 250ms;

// The Secret Service module's calls; null when it cannot be opened.
struct SecretService {
    decltype(&velmora_secret_cancel_new) cancelNew;
    decltype(&velmora_secret_cancel) cancel;
    decltype(&velmora_secret_cancel_free) cancelFree;
    decltype(&velmora_secret_load) load;
    decltype(&velmora_secret_store) store;
    decltype(&velmora_secret_clear) clear;
};

const SecretService *secretService() {
    static const SecretService *service = []() -> const SecretService * {
        static SecretService s;
        auto find = [](auto &slot, const char *name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(coreModuleSymbol(kSecretModuleFile, name));
            return slot != nullptr;
        };
        if (!find(s.cancelNew, "velmora_secret_cancel_new") || !find(s.cancel, "velmora_secret_cancel") ||
            !find(s.cancelFree, "velmora_secret_cancel_free") || !find(s.load, "velmora_secret_load") ||
            !find(s.store, "velmora_secret_store") || !find(s.clear, "velmora_secret_clear"))
            return nullptr;
        return &s;
    }();
    return service;
}

// How long queued writes may still take at exit before they are dropped.
constexpr auto kExitDrainLimit = 1500ms;

// A cancellable that cancels itself when the call takes too long.
class TimedCancel {
public:
    TimedCancel();
    ~TimedCancel();
    void *get() { return c_; }

private:
    void *c_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread timer_;
};

// The worker and what it shares with the callers. The worker is joined
// before the state goes (at exit, or when the core restarts), so it never
// runs on into freed memory.
struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, std::string> entries;
    std::set<std::string> touched; // changed here while loading
    bool loading = false;
    bool useService = false;
    unsigned generation = 0;
    std::deque<std::function<void()>> jobs;
    bool workerRunning = false;
    bool stopping = false; // exit: finish the queued writes, then end
    bool workerDone = false;
    void *current = nullptr; // the Secret Service call under way
    std::thread worker;

    ~State() {
        std::unique_lock lk(mu);
        stopping = true;
        cv.notify_all();
        // Writes already queued still reach the Secret Service, within a limit.
        if (!cv.wait_for(lk, kExitDrainLimit, [&] { return workerDone || !worker.joinable(); })) {
            ++generation;
            jobs.clear();
            if (current) secretService()->cancel(current);
        }
        std::thread w = std::move(worker);
        lk.unlock();
        cv.notify_all();
        if (w.joinable()) w.join();
    }
};

State &state() {
    static State s;
    return s;
}

// Made only once the service's module is open.
TimedCancel::TimedCancel() : c_(secretService()->cancelNew()) {
    {
        std::lock_guard lk(state().mu);
        state().current = c_;
    }
    timer_ = std::thread([this] {
        std::unique_lock lk(mu_);
        if (!cv_.wait_for(lk, kCallLimit, [this] { return done_; })) secretService()->cancel(c_);
    });
}

TimedCancel::~TimedCancel() {
    {
        std::lock_guard lk(mu_);
        done_ = true;
    }
    cv_.notify_one();
    timer_.join();
    {
        std::lock_guard lk(state().mu);
        if (state().current == c_) state().current = nullptr;
    }
    secretService()->cancelFree(c_);
}

bool wantsService() {
    const char *v = std::getenv("VELMORA_KEYCHAIN");
    return !(v && std::string(v) == "memory");
}

// The worker: loads once (without asking to unlock a locked keyring, so no
// prompt appears at start), then performs the queued writes in order. A
// Secret Service that never answers holds no one up: every call has a time
// limit, and a restart or exit cancels the call under way.
void workUntilDone(unsigned generation, const std::string &home) {
    auto &s = state();
    bool ok = false;
    std::map<std::string, std::string> loaded;
    if (wantsService() && secretService()) {
        TimedCancel cancel;
        ok = secretService()->load(home, cancel.get(), loaded);
    }
    {
        std::lock_guard lk(s.mu);
        if (s.generation != generation) return;
        s.useService = ok;
        for (auto &[k, v] : loaded)
            if (!s.touched.count(k)) s.entries[k] = v;
        s.loading = false;
        if (!ok) s.jobs.clear();
    }
    s.cv.notify_all();
    coreLog(std::string("keychain: ") +
            (ok ? "using the Secret Service" : "no Secret Service; secrets are kept in memory only"));
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lk(s.mu);
            s.cv.wait(lk, [&] { return !s.jobs.empty() || s.generation != generation || s.stopping; });
            if (s.generation != generation) return;
            if (s.jobs.empty()) break; // stopping, and nothing left to write
            job = std::move(s.jobs.front());
            s.jobs.pop_front();
        }
        job();
    }
}

void runWorker(unsigned generation, std::string home) {
    workUntilDone(generation, home);
    auto &s = state();
    std::lock_guard lk(s.mu);
    if (s.generation != generation) return; // a restart joins this worker itself
    s.workerDone = true;
    s.cv.notify_all();
}

void ensureStarted() {
    auto &s = state();
    // Called with s.mu held.
    if (s.workerRunning || s.stopping) return;
    s.workerRunning = true;
    s.workerDone = false;
    s.loading = true;
    s.worker = std::thread([generation = s.generation, home = stateHome()] {
        runGuarded("the keychain's worker", [&] { runWorker(generation, home); });
    });
}

void queueJob(State &s, std::function<void()> job) {
    if (!s.useService && !s.loading) return;
    s.jobs.push_back(std::move(job));
    s.cv.notify_all();
}

// Queued only while the service is in use, so its module is open.
void storeInService(const std::string &home, const std::string &key, const std::string &secret) {
    TimedCancel cancel;
    const std::string label = "Velmora: " + key.substr(0, key.find(':'));
    if (!secretService()->store(home, key, label, secret, cancel.get()))
        coreLog("keychain: could not store an entry in the Secret Service");
}

void clearInService(const std::string &home, const std::string &key) {
    TimedCancel cancel;
    secretService()->clear(home, key, cancel.get());
}

} // namespace

std::optional<std::string> get(const std::string &key) {
    auto &s = state();
    std::unique_lock lk(s.mu);
    ensureStarted();
    if (s.loading) s.cv.wait_for(lk, kFirstReadWait, [&] { return !s.loading; });
    auto it = s.entries.find(key);
    if (it == s.entries.end()) return std::nullopt;
    return it->second;
}

void set(const std::string &key, const std::string &secret) {
    auto &s = state();
    std::lock_guard lk(s.mu);
    ensureStarted();
    s.entries[key] = secret;
    s.touched.insert(key);
    queueJob(s, [home = stateHome(), key, secret] { storeInService(home, key, secret); });
}

void erase(const std::string &key) {
    auto &s = state();
    std::lock_guard lk(s.mu);
    ensureStarted();
    s.entries.erase(key);
    s.touched.insert(key);
    queueJob(s, [home = stateHome(), key] { clearInService(home, key); });
}

void erasePrefix(const std::string &prefix) {
    std::vector<std::string> keys;
    {
        auto &s = state();
        std::lock_guard lk(s.mu);
        ensureStarted();
        for (const auto &[k, v] : s.entries)
            if (k.rfind(prefix, 0) == 0) keys.push_back(k);
    }
    for (const auto &k : keys) erase(k);
}

bool keepsAcrossRuns() { return backend() == "secret-service"; }

bool memoryChosen() { return !wantsService(); }

std::string backend() {
    auto &s = state();
    std::unique_lock lk(s.mu);
    ensureStarted();
    if (s.loading) s.cv.wait_for(lk, kCallLimit + 500ms, [&] { return !s.loading; });
    return s.useService ? "secret-service" : "memory";
}

void restart() {
    auto &s = state();
    std::thread old;
    {
        std::lock_guard lk(s.mu);
        ++s.generation;
        s.entries.clear();
        s.touched.clear();
        s.jobs.clear();
        s.useService = false;
        s.workerRunning = false;
        s.loading = false;
        if (s.current) secretService()->cancel(s.current);
        old = std::move(s.worker);
    }
    s.cv.notify_all();
    if (old.joinable()) old.join();
}

} // namespace velmora::core::keychain
