/*
 * Opens a file transfer from a running session in two exchanges with the main window: a member
 * session first asks for a grant, then every session asks for the transfer to be opened. The paths
 * are checked before either message goes out. Each wait can outlast the session or the app, so
 * both are held through guarded pointers, and their readiness is tested again before the remote
 * view gives up its input. Once a grant is held, later failures discard it while the app still
 * exists.
 */
#include "models/drop_connection.h"

#include "generated_bridge/velmora_impl.h"
#include "models/dropped_paths.h"
#include "models/input_model.h"
#include "models/model.h"
#include "orvo/orvo_connection.h"
#include "platform/app_instance.h"
#include "platform/multi_window.h"

#include <QPointer>
#include <QVariantMap>

namespace velmora {

namespace {

const QString kNotReady = QStringLiteral("目前無法傳檔，請確認連線及檔案傳輸權限。");
const QString kGrantRefused = QStringLiteral("ORVO 授權已失效，請回到首頁確認登入及租約後重試。");
const QString kEndedMeanwhile = QStringLiteral("遠端連線已結束，請重新連線後傳檔。");
const QString kNoPanel = QStringLiteral("無法開啟傳檔面板");

QString sessionText(const QUuid &id) { return id.toString(QUuid::WithoutBraces); }

// The grant is good for one transfer only; one that is not used must not stay valid.
void discardGrant(VelmoraImpl &core, const std::optional<QString> &grant) {
    // With no grant, or an empty one, this does nothing, so failure paths call it without asking
    // whether the session was a member's.
    if (grant && !grant->isEmpty()) core.mainGetCommonSync(QStringLiteral("brisel-orvo-discard:") + *grant);
}

// The method and argument are taken by value because the coroutine outlives the caller's
// temporaries; app is read only before the wait.
QCoro::Task<QVariant> askMainWindow(AppInstance &app, QString method, QVariantMap argument) {
    if (!app.multiWindow) throw std::runtime_error("there is no main window to ask");
    const int from = app.windowId.value_or(0);
    QCoro::Task<QVariant> reply = app.multiWindow->invokeMethod(0, method, argument, from);
    QVariant value = co_await std::move(reply);
    co_return value;
}

// The type is checked first because QVariant would also convert text: "5" is refused, and so is
// 2147483648, which exceeds int.
bool isNonNegativeInteger(const QVariant &v) {
    const int type = v.typeId();
    if (type != QMetaType::Int && type != QMetaType::LongLong && type != QMetaType::UInt &&
        type != QMetaType::ULongLong)
        return false;
    return v.toLongLong() >= 0 && v.toLongLong() <= std::numeric_limits<int>::max();
}

} // namespace

bool readyForFileDrop(FFI &session) {
    if (session.closed()) return false;
    FfiModel &model = session.ffiModel();
    if (!model.pi.infoReceived) return false;
    if (model.waitingForImage()) return false;
    const auto &perms = model.permissions();
    // Only a stored false blocks the drop; a permission that was never reported counts as given.
    if (auto it = perms.find(QStringLiteral("file")); it != perms.end() && !it->second) return false;
    return !model.viewOnly;
}

QCoro::Task<std::optional<int>> openDroppedFileTransfer(FFI &session, QStringList paths, bool dock) {
    QPointer<FFI> bundle(&session);
    if (!readyForFileDrop(session)) throw DropFormatError(kNotReady);
    AppInstance &app = session.instance();
    QPointer<AppInstance> appGuard(&app);
    VelmoraImpl &core = app.platformFFI().ffiBind();
    const QUuid sid = session.sessionId();
    const QString peerId = session.id();

    QList<DroppedEntry> entries;
    // The reader rejects an empty list, so it is skipped here: without paths the transfer still
    // opens, with nothing queued.
    if (!paths.isEmpty()) {
        QCoro::Task<QList<DroppedEntry>> read = readDroppedPaths(paths);
        entries = co_await std::move(read);
    }

    // The member workspace lives in the main window: its grant comes through window 0.
    std::optional<QString> grant;
    const bool member = !orvoBridge(core, {{"op", "session"}, {"session", sessionText(sid).toStdString()}}).isEmpty();
    if (member) {
        QVariantMap request;
        request.insert(QStringLiteral("session"), sessionText(sid));
        request.insert(QStringLiteral("id"), peerId);
        QCoro::Task<QVariant> ask = askMainWindow(app, QStringLiteral("brisel_authorize_file_drop"), request);
        const QVariant reply = co_await std::move(ask);
        const QString text = reply.typeId() == QMetaType::QString ? reply.toString() : QString();
        if (text.isEmpty()) throw DropFormatError(kGrantRefused);
        grant = text;
    }

    // The exchange may have outlasted the session.
    if (!bundle || !appGuard || !readyForFileDrop(*bundle)) {
        // core was reached through the app, so it may be used only while the app is alive.
        if (appGuard) discardGrant(core, grant);
        throw DropFormatError(kEndedMeanwhile);
    }

    // The transfer takes the pointer and the keys away from the remote view.
    bundle->inputModel().gameMode().stop();
    bundle->inputModel().enterOrLeave(false);

    QVariantMap open;
    open.insert(QStringLiteral("id"), peerId);
    QStringList local;
    for (const DroppedEntry &e : entries) local << e.path;
    open.insert(QStringLiteral("paths"), local);
    open.insert(QStringLiteral("password"), grant ? QVariant(*grant) : QVariant());
    // The transfer gets either the grant as password or the session's connection token, never
    // both.
    if (!grant) {
        const std::optional<QString> token = core.sessionGetConnToken(sid);
        open.insert(QStringLiteral("connToken"), token ? QVariant(*token) : QVariant());
    } else {
        open.insert(QStringLiteral("connToken"), QVariant());
    }
    if (dock) open.insert(QStringLiteral("dock"), true);
    try {
        QCoro::Task<QVariant> ask = askMainWindow(app, QStringLiteral("brisel_open_file_drop"), open);
        const QVariant reply = co_await std::move(ask);
        // A docked open must name its window; otherwise a reply without a usable integer just
        // yields none. Thrown inside the try, so the grant is discarded too.
        if (dock && !isNonNegativeInteger(reply)) throw DropFormatError(kNoPanel);
        if (isNonNegativeInteger(reply)) co_return int(reply.toLongLong());
        co_return std::nullopt;
    } catch (...) {
        if (appGuard) discardGrant(core, grant);
        throw;
    }
}

} // namespace velmora
