// An observable value: set() notifies the subscribers when the value changes;
// a subscription ends with the context object it was made with.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>
#include <vector>

namespace velmora {

template <typename T> class Rx {
public:
    Rx() = default;
    explicit Rx(T value) : value_(std::move(value)) {}
    Rx(const Rx &) = delete;
    Rx &operator=(const Rx &) = delete;

    const T &value() const { return value_; }
    const T &operator()() const { return value_; }

    void set(T value) {
        if (value == value_) return;
        value_ = std::move(value);
        notify();
    }

    // Tells the subscribers again: for a value whose parts changed in place
    // (records shared by pointer), which set() cannot see.
    void refresh() { notify(); }

    // Calls fn with each new value for as long as context lives.
    void subscribe(QObject *context, std::function<void(const T &)> fn) {
        subscribers_.push_back({QPointer<QObject>(context), std::move(fn)});
    }

private:
    void notify() {
        // A subscriber may subscribe further ones; walk a snapshot.
        auto snapshot = subscribers_;
        for (auto &s : snapshot)
            if (s.context) s.fn(value_);
        std::erase_if(subscribers_, [](const Subscriber &s) { return s.context.isNull(); });
    }
    struct Subscriber {
        QPointer<QObject> context;
        std::function<void(const T &)> fn;
    };
    T value_{};
    std::vector<Subscriber> subscribers_;
};

} // namespace velmora
