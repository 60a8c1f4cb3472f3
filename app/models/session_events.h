// Which model of a session bundle acts on which session event. Each model
// registers the names it handles once, when the bundle is made; the bundle's
// dispatcher runs the handlers of an event's name in the order they were
// registered. The names the core posts that this window leaves alone are one
// list (session_events.cpp): they are dropped without a word, while a name
// nobody knows is logged once.
#pragma once

#include "models/event_fields.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora {

// One event as its handlers see it. It lives while the dispatcher runs the
// handlers, awaited ones included.
struct SessionEvent {
    EventMap evt;
    QUuid sessionId;
    QString peerId;
};

// True for a name the window deliberately does not act on.
bool isIgnoredSessionEvent(const QString &name);
// Those names, in the order of their list.
QStringList ignoredSessionEvents();

class SessionEvents {
public:
    using Action = std::function<void(const SessionEvent &)>;
    // A handler the dispatcher awaits before the next one runs. It returns
    // the task of a member coroutine: a coroutine lambda's captures would die
    // with the table while it waits.
    using AwaitedAction = std::function<QCoro::Task<void>(const SessionEvent &)>;

    struct Handler {
        QString owner;
        Action action;         // set for a plain handler
        AwaitedAction awaited; // set for an awaited one
    };

    // The registrations of one model, under the model's name.
    class Registrar {
    public:
        // Registers what the model does with the event: a handler returning
        // nothing, or one returning QCoro::Task<void> that is awaited. A
        // second handler of the same model for one name, or a name of the
        // ignored list, is a programming fault and throws std::logic_error.
        template <typename F> void on(const char *name, F handler) {
            using Result = std::invoke_result_t<F &, const SessionEvent &>;
            if constexpr (std::is_same_v<Result, QCoro::Task<void>>)
                table_->add(QString::fromLatin1(name), Handler{owner_, {}, AwaitedAction(std::move(handler))});
            else table_->add(QString::fromLatin1(name), Handler{owner_, Action(std::move(handler)), {}});
        }

    private:
        friend class SessionEvents;
        Registrar(SessionEvents &table, QString owner) : table_(&table), owner_(std::move(owner)) {}
        SessionEvents *table_;
        QString owner_;
    };

    Registrar registrar(QString owner) { return Registrar(*this, std::move(owner)); }

    // The handlers of a name in registration order; null when none.
    const std::vector<Handler> *handlersOf(const QString &name) const;
    // Every registered name with its handlers.
    const std::map<QString, std::vector<Handler>> &all() const { return handlers_; }

private:
    void add(QString name, Handler handler);

    std::map<QString, std::vector<Handler>> handlers_;
};

} // namespace velmora
