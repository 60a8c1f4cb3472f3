/*
 * Renews a session's grant in the main window and carries the result between windows as a
 * QVariant. orvoReconnectMain() takes a snapshot of the session, authorises its computer and
 * reconnects if the snapshot still holds. The reply functions pack an outcome or an exception into
 * a map, and orvoReauthorizeOutcome() unpacks it, so the keys must stay the same on both sides.
 */
#include "orvo/orvo_reauthorize.h"

#include "generated_bridge/velmora_impl.h"
#include "platform/json_input.h"

#include <QPointer>
#include <QVariantMap>

namespace velmora {
namespace {

using nlohmann::ordered_json;

QString sessionInfo(OrvoController &controller, const QString &session) {
    return controller.bridge(ordered_json{{"op", "session"}, {"session", session.toStdString()}});
}

} // namespace

QCoro::Task<bool> orvoReconnectMain(OrvoController &controller, VelmoraImpl &core, QString session,
                                    std::function<bool()> stillWanted, std::function<void(const QString &)> progress) {
    // Becomes null if the controller is destroyed while the grant is awaited.
    QPointer<OrvoController> c(&controller);
    const QString info = sessionInfo(controller, session);
    if (info.isEmpty()) co_return false;
    ordered_json known;
    try {
        known = parseJsonInput(info.toStdString());
    } catch (...) {
        co_return false;
    }
    if (!known.is_object() || !known.contains("computer") || !known["computer"].is_number_integer() ||
        !known.contains("generation") || !known["generation"].is_string())
        co_return false;
    if (known.value("paused", false) == true) co_return false;
    // The whole info text serves as the fingerprint: a difference in it, such as another
    // generation, makes the attempt stale. An empty stillWanted adds no condition.
    auto current = [c, session, info, stillWanted] {
        return c && (!stillWanted || stillWanted()) && sessionInfo(*c, session) == info;
    };
    OrvoController::AuthorizeOptions o;
    o.session = session;
    o.generation = QString::fromStdString(known["generation"].get<std::string>());
    o.propagateError = true;
    o.allowed = current;
    o.progress = std::move(progress);
    auto granted = controller.authorize(known["computer"].get<qint64>(), std::move(o));
    const bool outcome = co_await granted;
    // Checked again because the session may have changed or ended during the grant.
    if (outcome && current()) {
        auto reconnect = core.sessionReconnect(QUuid::fromString(session), false);
        co_await reconnect;
    }
    co_return outcome;
}

QVariant orvoReauthorizeReply(bool outcome) { return QVariantMap{{QStringLiteral("ok"), outcome}}; }

QVariant orvoReauthorizeReply(const std::exception_ptr &error) {
    try {
        // Rethrowing is how the stored exception's type is found.
        std::rethrow_exception(error);
    } catch (const OrvoError &e) {
        // Absent details travel as null variants, so a missing HTTP status stays distinct from 0.
        return QVariantMap{
            {QStringLiteral("message"), e.message()},
            {QStringLiteral("status"), e.status()},
            {QStringLiteral("reason"), e.reason().isEmpty() ? QVariant() : QVariant(e.reason())},
            {QStringLiteral("httpStatus"), e.httpStatus() ? QVariant(*e.httpStatus()) : QVariant()},
            {QStringLiteral("failure"), e.failure() ? QVariant(orvoFailureName(*e.failure())) : QVariant()}};
    } catch (...) {
        // Other exceptions shrink to a plain refusal without their text.
        return orvoReauthorizeReply(false);
    }
}

bool orvoReauthorizeOutcome(const QVariant &reply) {
    if (reply.typeId() == QMetaType::Bool) return reply.toBool();
    if (reply.typeId() != QMetaType::QVariantMap) return false;
    const QVariantMap map = reply.toMap();
    const QVariant message = map.value(QStringLiteral("message"));
    // Looked at before "ok", so a map with a message text throws even if it also carries a flag.
    if (message.typeId() == QMetaType::QString) {
        const QVariant status = map.value(QStringLiteral("status"));
        const QVariant reason = map.value(QStringLiteral("reason"));
        const QVariant http = map.value(QStringLiteral("httpStatus"));
        const QVariant failure = map.value(QStringLiteral("failure"));
        bool statusOk = false;
        const int s = status.toInt(&statusOk);
        bool httpOk = false;
        const int h = http.toInt(&httpOk);
        // Details of the wrong type do not hide the error: the status falls back to 0, the reason
        // to an empty text, the rest to none.
        throw OrvoError(message.toString(), statusOk ? s : 0,
                        reason.typeId() == QMetaType::QString ? reason.toString() : QString(),
                        http.isValid() && !http.isNull() && httpOk ? std::optional<int>(h) : std::nullopt,
                        failure.typeId() == QMetaType::QString ? orvoFailureNamed(failure.toString()) : std::nullopt);
    }
    const QVariant ok = map.value(QStringLiteral("ok"));
    // Needs a real boolean; a number or text counts as refused.
    return ok.typeId() == QMetaType::Bool && ok.toBool();
}

} // namespace velmora
