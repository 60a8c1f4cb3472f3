// Callbacks kept under a key, run in the order their keys were first set:
// a listener that sets its key again replaces its earlier callback instead
// of running twice.
#pragma once

#include <QString>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace velmora {

class KeyedCallbacks {
public:
    void set(const QString &key, std::function<void()> callback) {
        for (auto &[k, c] : entries_)
            if (k == key) {
                c = std::move(callback);
                return;
            }
        entries_.emplace_back(key, std::move(callback));
    }
    void remove(const QString &key) {
        std::erase_if(entries_, [&](const auto &e) { return e.first == key; });
    }
    // A callback may change the set; the run walks a snapshot.
    void runAll() const {
        const auto snapshot = entries_;
        for (const auto &[key, callback] : snapshot) callback();
    }

private:
    std::vector<std::pair<QString, std::function<void()>>> entries_;
};

} // namespace velmora
