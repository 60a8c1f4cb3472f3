// Delayed actions of the window services (save debounce, re-applying
// maximise and full screen, the terminate requests at shutdown), behind an
// interface so tests can drive time themselves.
#pragma once

#include <QObject>
#include <QHash>

#include <functional>

namespace velmora {

class WindowTimers {
public:
    virtual ~WindowTimers() = default;
    // Runs fn once on the GUI thread after ms milliseconds unless cancelled
    // first; answers an id for cancel (never 0).
    virtual int start(int ms, std::function<void()> fn) = 0;
    // Cancels a pending action; unknown or finished ids are ignored.
    virtual void cancel(int id) = 0;
};

// Real timers on the event loop.
class QtWindowTimers : public QObject, public WindowTimers {
public:
    explicit QtWindowTimers(QObject *parent = nullptr) : QObject(parent) {}
    ~QtWindowTimers() override;
    int start(int ms, std::function<void()> fn) override;
    void cancel(int id) override;

private:
    QHash<int, QObject *> pending_;
    int nextId_ = 1;
};

} // namespace velmora
