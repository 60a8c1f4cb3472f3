/*
 * Decides whether a session may ask for a closing note, and uploads the note under the GUID of its
 * audit record. The check asks the core synchronously and gives a plain yes or no. The upload is a
 * coroutine that builds its body with auditNoteBody, and neither a refused request nor a caught
 * exception reaches the awaiting caller.
 */
#include "models/audit_note.h"

#include "common/option_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "platform/app_instance.h"
#include "utils/http_service.h"

#include <QDebug>
#include <QPointer>

#include <nlohmann/json.hpp>

namespace velmora {

bool allowAskForNoteAtEndOfConnection(FFI *bundle, bool isClose) {
    if (!bundle) return false;
    AppInstance &app = bundle->instance();
    if (!mainGetLocalBoolOptionSync(app, QStringLiteral("allow-ask-for-note"))) return false;
    VelmoraImpl &core = app.core();
    const QUuid sid = bundle->sessionId();
    // One of these is enough to refuse: no audit address for the connection, no GUID to file the
    // note under, or a note already given. The checks stop at the first that applies.
    if (core.sessionGetAuditServerSync(sid, QStringLiteral("conn")).isEmpty() ||
        core.sessionGetAuditGuid(sid).isEmpty() || !core.sessionGetLastAuditNote(sid).isEmpty())
        return false;
    // Closing a session that leaves the connection up has nothing to note yet.
    if (isClose) return core.willSessionCloseCloseSession(sid);
    return true;
}

QString auditNoteBody(const QString &guid, const QString &note) {
    // dump() escapes quotes and line breaks, so the note may hold any text the user typed.
    nlohmann::ordered_json body;
    body["guid"] = guid.toStdString();
    body["note"] = note.toStdString();
    return QString::fromStdString(body.dump());
}

QCoro::Task<void> updateAuditNoteByGuid(AppInstance &app, QString guid, QString note) {
    // What the user wrote is theirs: the log keeps only its length.
    qDebug().noquote()
        << QStringLiteral("Updating audit note for GUID: %1, note length: %2").arg(guid).arg(note.size());
    // The app may be destroyed while the coroutine waits for the address. The guard then turns
    // null, and the reference must not be touched before it is tested. The guid and note are taken
    // by value because the coroutine can outlive the caller's arguments.
    QPointer<AppInstance> guard(&app);
    try {
        auto apiServer = app.core().mainGetApiServer();
        const QString api = co_await apiServer;
        if (!guard) co_return;
        if (api.isEmpty()) {
            qDebug().noquote() << "API server is empty, cannot update audit note";
            co_return;
        }
        HttpHeaders headers = getHttpHeaders(app.core());
        headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
        auto request = app.accountHttp().sendRequest(api + QStringLiteral("/api/audit"), HttpMethod::put, headers,
                                                     auditNoteBody(guid, note));
        // From here on only the response and the coroutine's own guid are used, so the guard needs
        // no second test. Code added below that touches app would need one.
        const HttpResponse response = co_await request;
        if (response.statusCode == 200)
            qDebug().noquote() << QStringLiteral("Successfully updated audit note for GUID: ") + guid;
        else
            qDebug().noquote() << QStringLiteral("Failed to update audit note. Status: %1, Body: %2")
                                      .arg(response.statusCode)
                                      .arg(response.body);
    } catch (const HttpError &e) {
        qDebug().noquote() << QStringLiteral("Error updating audit note: ") + e.text();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Error updating audit note: ") + QString::fromUtf8(e.what());
    }
}

} // namespace velmora
