// What a session's peer hands over besides the picture (print jobs and
// screenshots, each answered through a dialog of the window), and the id of
// the connection's record on the audit server.
#include "models/ffi_model.h"

#include "common/option_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/audit_query.h"
#include "models/window_notices.h"
#include "platform/clock.h"
#include "utils/http_service.h"

#include <QDebug>
#include <QPointer>

#include "models/model.h"
#include "models/session_dialog_host.h"
#include "platform/app_instance.h"

namespace velmora {

void FfiModel::handlePrinterRequest(const EventMap &evt) {
    if (FFI *b = parent_.data()) b->instance().sessionDialogs().showPrintJobDialog(*b, evt);
}

void FfiModel::handleScreenshot(const EventMap &evt) {
    // Dropped before notify() so that listeners already see the timer gone, whether the screenshot
    // succeeded or failed.
    screenshotTimer.reset();
    notify();
    FFI *b = parent_.data();
    if (!b) return;
    const QString msg = eventTextOr(evt, "msg");
    // A non-empty message takes the place of the actions dialog: its text is shown in a box and no
    // screenshot actions are offered.
    if (!msg.isEmpty()) {
        if (WindowNotices *notices = b->notices())
            notices->msgBox(b->sessionId().toString(QUuid::WithoutBraces),
                            QStringLiteral("custom-nook-nocancel-hasclose"), QStringLiteral("Take screenshot"), msg,
                            QString());
        return;
    }
    b->instance().sessionDialogs().showScreenshotActions(*b);
}

void FfiModel::onUrlSchemeReceived(const EventMap &evt) {
    if (FFI *b = parent_.data()) b->instance().handleUrlScheme(eventTextOr(evt, "url"));
}

// Asks the audit server for the GUID of this connection's record and stores it in the core. The
// checks that need no network come first, then up to six requests with pauses between them. It is
// a coroutine, so the model can be destroyed while it is suspended; the guard is there to notice
// that.
QCoro::Task<void> FfiModel::queryAuditGuid(QString peerId) {
    QPointer<FfiModel> guard(this);
    const QString conn = QStringLiteral("conn/active");
    try {
        FFI *b = parent_.data();
        if (!b) co_return;
        AppInstance &app = b->instance();
        VelmoraImpl &core = impl();
        const QUuid sid = sessionId_;
        // Nothing is asked when accounts are disabled, when the session has no audit server for
        // this connection path, or when the note option is off.
        if (core.isDisableAccount() || core.sessionGetAuditServerSync(sid, conn).isEmpty() ||
            !mainGetLocalBoolOptionSync(app, QStringLiteral("allow-ask-for-note")))
            co_return;
        if (!core.sessionGetAuditGuid(sid).isEmpty()) {
            qDebug().noquote() << "Get cached audit GUID";
            co_return;
        }
        const QString address = core.sessionGetAuditServerSync(sid, conn);
        if (address.isEmpty()) co_return;
        // Remembered as the mark of the connection being asked about; the loop compares it with
        // the current value before every request.
        const QString connSessionId = core.sessionGetConnSessionId(sid);
        const int kind = auditConnKind(b->connType());
        auto apiServer = core.mainGetApiServer();
        const QString api = co_await apiServer;
        // The model or its session may have gone during the wait. The check must stay ahead of
        // further use of members, of impl() and of the references taken above.
        if (!guard || !parent_) co_return;
        // The account's bearer token goes to the account's own server only.
        if (!sameOrigin(api, address)) {
            qWarning().noquote() << "The audit server is not the API server; not asking it for the audit GUID";
            co_return;
        }
        HttpHeaders headers = getHttpHeaders(core);
        headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
        constexpr int kAttempts = 6;
        // Seconds to wait after a failed attempt, indexed by attempt - 1. The pauses between the
        // six attempts are 1, 1, 2, 2 and 3, so nine seconds plus the time of the requests
        // themselves.
        static const int kDelaySeconds[kAttempts] = {1, 1, 2, 2, 3, 3};
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            // A different id means the session has reconnected, and a GUID found for the old
            // connection would be stored against the new one.
            if (impl().sessionGetConnSessionId(sid) != connSessionId) {
                qDebug().noquote() << "connSessionId changed, stopping audit GUID query";
                co_return;
            }
            const QString url = auditQueryUrl(address, peerId, connSessionId, kind);
            qDebug().noquote() << QStringLiteral("Querying audit GUID, attempt %1/%2").arg(attempt).arg(kAttempts);
            // Carries the error text out of the handlers: co_await is not allowed inside a catch
            // block, so the pause before the next attempt has to come after them.
            QString failure;
            try {
                auto request = app.accountHttp().sendRequest(url, HttpMethod::get, headers);
                const HttpResponse response = co_await request;
                if (!guard || !parent_) co_return;
                // Any status but 200 ends the query at once. Only an exception or an answer
                // without a GUID leads to another attempt.
                if (response.statusCode != 200) {
                    qDebug().noquote() << QStringLiteral("Failed to query audit GUID. Status: %1, Body: %2")
                                              .arg(response.statusCode)
                                              .arg(response.body);
                    co_return;
                }
                // An answer without a GUID is no error: failure stays empty, nothing is logged and
                // the loop goes on to its pause.
                if (const std::optional<QString> guid = auditGuidOfAnswer(response.body)) {
                    auto store = impl().sessionSetAuditGuid(sid, *guid);
                    co_await store;
                    qDebug().noquote() << "Successfully retrieved audit GUID";
                    co_return;
                }
            } catch (const HttpError &e) {
                failure = e.text();
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
            if (!failure.isEmpty())
                qDebug().noquote()
                    << QStringLiteral("Error querying audit GUID (attempt %1): %2").arg(attempt).arg(failure);
            // No pause follows the sixth attempt, which falls through to the final log line.
            if (attempt < kAttempts) {
                co_await delayOn(*clock_, kDelaySeconds[attempt - 1] * 1000);
                if (!guard || !parent_) co_return;
            }
        }
        qDebug().noquote() << "Failed to retrieve audit GUID after 6 attempts";
    } catch (const std::exception &e) {
        // Catches what is thrown outside the request's own handlers, such as a failed lookup of
        // the API server, so it ends as a log entry.
        qDebug().noquote() << QStringLiteral("Error in queryAuditGuid: ") + QString::fromUtf8(e.what());
    }
}

} // namespace velmora
