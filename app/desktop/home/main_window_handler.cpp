/*
 * Answers the method calls that reach the main window, window 0. install() registers a handler
 * whose handle() picks a branch by method name, checks the argument where the branch needs one,
 * and runs the matching function from its deps, which fromInstance() binds to the application.
 * Arguments arrive as variants, so a wrong shape mostly throws MessageArgumentError, while some
 * methods answer null or only log. Methods with no result of their own, and unknown names, answer
 * an invalid QVariant.
 */
#include "desktop/home/main_window_handler.h"

#include "desktop/orvo/orvo_main_reauthorize.h"

#include "common/screens.h"
#include "desktop/home/main_drop_services.h"
#include "models/native_model.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"
#include "platform/multi_window.h"
#include "platform/platform_channel.h"
#include "utils/multi_window_manager.h"
#include "utils/window_connection_router.h"
#include "utils/window_services.h"
#include "window_type.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>

namespace velmora {
namespace {

QString typeError(const QString &method, const QString &field, const char *expected) {
    return QStringLiteral("\"%1\": field '%2' must be %3").arg(method, field, QString::fromLatin1(expected));
}

// Lists the integer types that count; a real, a bool or a numeric text does not, although QVariant
// could convert each to a number.
bool isInteger(const QVariant &v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

QVariantMap requireMap(const QString &method, const QVariant &argument) {
    if (argument.typeId() != QMetaType::QVariantMap)
        throw MessageArgumentError(QStringLiteral("\"%1\": the argument must be a map").arg(method).toStdString());
    return argument.toMap();
}

int requireInt(const QString &method, const QVariantMap &map, const QString &key) {
    const QVariant v = map.value(key);
    if (!isInteger(v)) throw MessageArgumentError(typeError(method, key, "an integer").toStdString());
    bool ok = false;
    const qlonglong wide = v.toLongLong(&ok);
    // An unsigned 64-bit value is compared as unsigned, since as a signed one 18446744073709551615
    // could turn into -1 and pass. 2147483647 is the largest value accepted; 2147483648 throws.
    const bool fits = v.typeId() == QMetaType::ULongLong ? v.toULongLong() <= qulonglong(INT_MAX)
                                                         : ok && wide >= INT_MIN && wide <= INT_MAX;
    if (!fits) throw MessageArgumentError(typeError(method, key, "a 32-bit integer").toStdString());
    return int(wide);
}

QString requireText(const QString &method, const QVariantMap &map, const QString &key) {
    const QVariant v = map.value(key);
    if (v.typeId() != QMetaType::QString) throw MessageArgumentError(typeError(method, key, "a text").toStdString());
    return v.toString();
}

bool isNone(const QVariant &v) { return !v.isValid() || v.isNull(); }

// Renders an argument for the log: a text as it is, without quotes, a map or list as compact JSON
// such as {"id":3}, anything else through QVariant's own text form.
QString argumentText(const QVariant &argument) {
    if (isNone(argument)) return QStringLiteral("null");
    if (argument.typeId() == QMetaType::QString) return argument.toString();
    const QJsonValue json = QJsonValue::fromVariant(argument);
    if (json.isObject()) return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
    if (json.isArray()) return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
    return argument.toString();
}

// Spaces around the number are allowed: " 12 " gives 12, while "", "12a" and "2147483648" give
// nullopt.
std::optional<int> parseDecimal(const QString &text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

} // namespace

// handle() asks this before logging, so a method named here leaves no call line in the log.
bool isChattyMethod(const QString &method) { return method == QLatin1String("bump_mouse"); }

QString messageLogLine(const QString &method, const QVariant &argument, int fromWindowId) {
    QString args;
    if (method == QLatin1String("connect")) {
        // Password and connection token stay out of the log.
        const QVariant id = argument.toMap().value(QStringLiteral("id"));
        // An id of 123 from window 2 gives "[Main] call connect with args {id: 123} from window
        // 2". If the argument is no map, toMap() is empty and the id shows as a question mark.
        args = QStringLiteral("{id: ") + (id.typeId() == QMetaType::QString ? id.toString() : QStringLiteral("?")) +
               QStringLiteral("}");
    } else {
        args = argumentText(argument);
    }
    return QStringLiteral("[Main] call ") + method + QStringLiteral(" with args ") + args +
           QStringLiteral(" from window ") + QString::number(fromWindowId);
}

// The parameters are taken by value so that they live in the coroutine's frame across each
// co_await.
QCoro::Task<QVariant> MainWindowMessageHandler::handle(QString method, QVariant argument, int fromWindowId) {
    // The two file drop branches stand before the log line, so their arguments, which may carry a
    // password or connection token, are not written there. Both functions are called without a
    // test, so deps_ must have them set.
    if (method == QLatin1String("brisel_authorize_file_drop")) {
        const QVariantMap map = requireMap(method, argument);
        const QString grant = co_await deps_.authorizeFileDrop(map);
        co_return QVariant(grant);
    }
    if (method == QLatin1String("brisel_open_file_drop")) {
        const QVariantMap map = requireMap(method, argument);
        QVariant reply = co_await deps_.openFileDrop(map);
        co_return QVariant(reply);
    }
    if (!isChattyMethod(method)) qDebug().noquote() << messageLogLine(method, argument, fromWindowId);
    if (method == QLatin1String("orvo_reauthorize")) {
        if (argument.typeId() != QMetaType::QString)
            throw MessageArgumentError("\"orvo_reauthorize\": the argument must be a session id text");
        // Without this function the call answers null instead of failing.
        if (!deps_.reauthorize) co_return QVariant();
        QVariant reply = co_await deps_.reauthorize(argument.toString(), fromWindowId);
        co_return reply;
    }

    if (method == QLatin1String("main_window_on_top")) {
        if (deps_.windowOnTop) deps_.windowOnTop();
    } else if (method == QLatin1String("refresh_current_user")) {
        if (deps_.refreshCurrentUser) deps_.refreshCurrentUser();
    } else if (method == QLatin1String("get_screen_list")) {
        // With no screen source the reply is an empty JSON list, so the caller gets JSON text in
        // that case too.
        co_return QVariant(deps_.screenListJson ? deps_.screenListJson() : QStringLiteral("[]"));
    } else if (method == QLatin1String("rebuild")) {
        if (deps_.reloadCurrentWindow) deps_.reloadCurrentWindow();
    } else if (method == QLatin1String("show")) {
        const int id = requireInt(method, requireMap(method, argument), QStringLiteral("id"));
        // Awaited, so the sender gets its reply only after the manager is done; "hide" does the
        // same.
        co_await deps_.manager->registerActiveWindow(id);
    } else if (method == QLatin1String("hide")) {
        const int id = requireInt(method, requireMap(method, argument), QStringLiteral("id"));
        co_await deps_.manager->unregisterActiveWindow(id);
    } else if (method == QLatin1String("connect")) {
        deps_.connectMainDesktop(fromConnectMessage(requireMap(method, argument)));
    } else if (method == QLatin1String("bump_mouse")) {
        const QVariantMap map = requireMap(method, argument);
        const int dx = requireInt(method, map, QStringLiteral("dx"));
        const int dy = requireInt(method, map, QStringLiteral("dy"));
        // Without a mover the answer is false, the same as when the pointer did not move.
        const bool moved = deps_.bumpMouse ? co_await deps_.bumpMouse(dx, dy) : false;
        co_return QVariant(moved);
    } else if (method == QLatin1String("move_tab_to_new_window")) {
        co_await moveTabToNewWindow(argument.toString());
    } else if (method == QLatin1String("open_monitor_session")) {
        if (argument.typeId() != QMetaType::QString)
            throw MessageArgumentError("\"open_monitor_session\": the argument must be a JSON text");
        co_await openMonitorSession(argument.toString());
    } else if (method == QLatin1String("remote_window_coords")) {
        // The window id has to be sent as decimal text; anything else answers null rather than
        // throwing.
        const std::optional<int> id =
            argument.typeId() == QMetaType::QString ? parseDecimal(argument.toString()) : std::nullopt;
        if (!id) co_return QVariant();
        const QStringList coords = co_await deps_.manager->getOtherRemoteWindowCoords(*id);
        // Starts as an explicit array so that an empty result gives [] and not null. Each entry
        // stays a JSON string, with any quotes in it escaped.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const QString &c : coords) list.push_back(c.toStdString());
        co_return QVariant(QString::fromStdString(list.dump()));
    }
    co_return QVariant();
}

// Expects four parts split by commas: window id, two texts and a type name. In "2,x,y," followed
// by a known type name, x and y go to the manager unchanged. A comma inside either text would
// shift the type out of place.
QCoro::Task<void> MainWindowMessageHandler::moveTabToNewWindow(QString argument) {
    const QStringList parts = argument.split(QLatin1Char(','));
    std::optional<int> windowId;
    bool ok = false;
    const int parsed = parts.value(0).toInt(&ok, 10);
    if (ok) windowId = parsed;
    else qDebug().noquote() << "Failed to parse window id '" + argument + "': not a decimal integer";
    std::optional<WindowType> type;
    if (parts.size() > 3) type = windowTypeFromName(parts[3]);
    if (!type)
        qDebug().noquote() << "Failed to parse window type '" + argument + "': " +
                                  (parts.size() > 3 ? QStringLiteral("no window type named '") + parts[3] + "'"
                                                    : QStringLiteral("the type is missing"));
    // Both parts are parsed and logged before giving up. A set type means there were at least four
    // parts, so parts[1] and parts[2] exist below.
    if (!windowId || !type) co_return;
    co_await deps_.manager->moveTabToNewWindow(*windowId, parts[1], parts[2], *type);
}

QCoro::Task<void> MainWindowMessageHandler::openMonitorSession(QString argument) {
    // Text that is not JSON decodes to an invalid variant, which requireMap refuses.
    const QVariant decoded = QJsonDocument::fromJson(argument.toUtf8()).toVariant();
    const QString method = QStringLiteral("open_monitor_session");
    const QVariantMap map = requireMap(method, decoded);
    // JSON numbers arrive as reals; whole ones that fit count as integers
    // (checked first: converting 1e300 or 2147483648 to int is undefined).
    auto intField = [&](const QString &key) {
        const QVariant v = map.value(key);
        // A real of 2.0 becomes 2, while 2.5 and 3000000000.0 throw; other types, and a missing
        // field, are left to requireInt.
        if (v.typeId() == QMetaType::Double) {
            const double d = v.toDouble();
            if (std::isfinite(d) && d == std::floor(d) && d >= INT_MIN && d <= INT_MAX) return int(d);
            throw MessageArgumentError(typeError(method, key, "a 32-bit integer").toStdString());
        }
        return requireInt(method, map, key);
    };
    const int windowId = intField(QStringLiteral("window_id"));
    const QString peerId = requireText(method, map, QStringLiteral("peer_id"));
    const int display = intField(QStringLiteral("display"));
    const int displayCount = intField(QStringLiteral("display_count"));
    const int windowType = intField(QStringLiteral("window_type"));
    const std::optional<QRectF> screenRect = parseParamScreenRect(map);
    co_await deps_.manager->openMonitorSession(windowId, peerId, display, displayCount, screenRect, windowType);
}

MainWindowHandlerDeps MainWindowHandlerDeps::fromInstance(AppInstance &app) {
    MainWindowHandlerDeps d;
    // The functions below keep this plain pointer, so the instance must outlive them. They fetch
    // their services when called; only the manager is resolved now.
    AppInstance *a = &app;
    d.manager = &app.multiWindowManager();
    d.authorizeFileDrop = [a](QVariantMap map) { return authorizeFileDropMain(*a, std::move(map)); };
    d.openFileDrop = [a](QVariantMap map) { return openFileDropMain(a->multiWindowManager(), std::move(map)); };
    d.reauthorize = [a](QString session, int from) { return orvoReauthorizeMain(*a, std::move(session), from); };
    d.windowOnTop = [a] {
        // Runs on its own, so the calling window gets its reply without waiting for this one to
        // come to the top.
        runDetached(a->windowServices().windowOnTop(), QStringLiteral("Failed to bring the main window on top: "));
    };
    d.refreshCurrentUser = [a] {
        runDetached(a->windowStores().userModel.refreshCurrentUser(), QStringLiteral("refreshCurrentUser failed: "));
    };
    d.screenListJson = [] { return velmora::screenListJson(QtScreenList()); };
    d.reloadCurrentWindow = [a] {
        // hasWindow() is tested before window() is used. With no window or no content the request
        // is logged and dropped.
        if (!a->hasWindow() || !a->window().content()) {
            qDebug() << "reloadCurrentWindow: no view to rebuild";
            return;
        }
        emit a->rebuildRequested();
    };
    d.connectMainDesktop = [a](StartArgs request) {
        velmora::connectMainDesktop(a->platformFFI().ffiBind(), a->connectionRouter(), std::move(request));
    };
    d.bumpMouse = [a](int dx, int dy) -> QCoro::Task<bool> {
        QxPlatformChannel *host = a->platformChannel();
        // Without a platform channel there is nothing to move the pointer with, so the answer is
        // false.
        if (!host) co_return false;
        const bool moved = co_await host->bumpMouse(dx, dy);
        co_return moved;
    };
    return d;
}

void MainWindowMessageHandler::install(AppInstance &app) {
    // With no multi-window service there is nothing to register with.
    if (!app.multiWindow) return;
    // Shared so that the registered callback keeps the handler alive after install() returns.
    auto handler = std::make_shared<MainWindowMessageHandler>(MainWindowHandlerDeps::fromInstance(app));
    app.multiWindow->setMethodHandler(
        0, [handler](const QString &method, const QVariant &argument, int from) -> QCoro::Task<QVariant> {
            // handle() copies method and argument into its own frame, so its task does not depend
            // on these references once this returns.
            return handler->handle(method, argument, from);
        });
}

} // namespace velmora
