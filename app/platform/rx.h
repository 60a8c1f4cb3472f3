// An observable value: holds a value, notifies subscribers when set to a
// different one. A subscription lives as long as its context object.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velmora {

template <typename T> class Rx {
public:
    using Listener = std::function<void(const T &)>;

    Rx() = default;
    explicit Rx(T initial) : value_(std::move(initial)) {}
    Rx(const Rx &) = delete;
    Rx &operator=(const Rx &) = delete;

    const T &value() const { return value_; }
    const T &operator()() const { return value_; }

    // Stores the value; subscribers hear of it only when it changed.
    void set(T v) {
        if (v == value_) return;
        value_ = std::move(v);
        notify();
    }

    // Calls fn with every new value while context lives.
    void subscribe(QObject *context, Listener fn) {
        listeners_.push_back({QPointer<QObject>(context), std::make_shared<Listener>(std::move(fn))});
    }

private:
    struct Entry {
        QPointer<QObject> context;
        std::shared_ptr<Listener> fn;
    };

    void notify() {
        // A listener may subscribe or set again; walk a snapshot.
        auto snapshot = listeners_;
        std::erase_if(listeners_, [](const Entry &e) { return e.context.isNull(); });
        const T current = value_;
        for (const auto &e : snapshot)
            if (!e.context.isNull()) (*e.fn)(current);
    }

    T value_{};
    std::vector<Entry> listeners_;
};

} // namespace velmora
