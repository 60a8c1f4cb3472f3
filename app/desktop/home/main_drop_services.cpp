/*
 * Checks the variant map of a file drop message and passes it on: to the portal for a grant, or to
 * the window manager to open the transfer window. Both coroutines read their fields before their
 * first await, so a malformed text or path list throws MessageArgumentError and starts nothing.
 */
#include "desktop/home/main_drop_services.h"

#include "desktop/home/main_window_handler.h"
#include "models/native_model.h"
#include "orvo/orvo_controller.h"
#include "platform/app_instance.h"
#include "utils/multi_window_manager.h"

#include <optional>

namespace velmora {
namespace {

// A missing key gives an invalid variant, so it throws just like a wrong type. Nothing is
// converted: the number 5 is refused, while an empty text passes.
QString requireText(const QVariantMap &map, const QString &key) {
    const QVariant v = map.value(key);
    if (v.typeId() != QMetaType::QString)
        throw MessageArgumentError(QStringLiteral("file drop: '%1' must be a text").arg(key).toStdString());
    return v.toString();
}

// Missing and null both give nullopt; an empty text stays a value of its own, so callers can tell
// the two apart.
std::optional<QString> optionalText(const QVariantMap &map, const QString &key) {
    const QVariant v = map.value(key);
    if (!v.isValid() || v.isNull()) return std::nullopt;
    if (v.typeId() != QMetaType::QString)
        throw MessageArgumentError(QStringLiteral("file drop: '%1' must be a text or nothing").arg(key).toStdString());
    return v.toString();
}

} // namespace

QCoro::Task<QString> authorizeFileDropMain(AppInstance &app, QVariantMap argument) {
    const QString session = requireText(argument, QStringLiteral("session"));
    const QString id = requireText(argument, QStringLiteral("id"));
    // Only the member portal grants file drops, for its own member sessions.
    if (!app.platformFFI().isBound()) co_return QString();
    auto granted = app.orvoController().authorizeFileDrop(session, id);
    const QString token = co_await granted;
    co_return token;
}

QCoro::Task<QVariant> openFileDropMain(VelmoraMultiWindowManager &manager, QVariantMap argument) {
    const QVariant dockValue = argument.value(QStringLiteral("dock"));
    // Only a real bool counts: a missing field, the number 1 or the text "true" all mean false,
    // without an error.
    const bool dock = dockValue.typeId() == QMetaType::Bool && dockValue.toBool();
    const QString id = requireText(argument, QStringLiteral("id"));
    QStringList paths;
    const QVariant pathsValue = argument.value(QStringLiteral("paths"));
    if (pathsValue.isValid() && !pathsValue.isNull()) {
        if (pathsValue.typeId() == QMetaType::QStringList) {
            paths = pathsValue.toStringList();
        } else if (pathsValue.typeId() == QMetaType::QVariantList) {
            // One item that is no text refuses the whole list, so ["/a", 5] opens nothing rather
            // than sending only "/a".
            for (const QVariant &p : pathsValue.toList()) {
                if (p.typeId() != QMetaType::QString)
                    throw MessageArgumentError("file drop: every item of 'paths' must be a text");
                paths << p.toString();
            }
        } else {
            throw MessageArgumentError("file drop: 'paths' must be a list of texts");
        }
    }
    const std::optional<QString> password = optionalText(argument, QStringLiteral("password"));
    const std::optional<QString> connToken = optionalText(argument, QStringLiteral("connToken"));
    const MultiWindowCallResult result = co_await manager.newDroppedFileTransfer(id, connToken, dock, password, paths);
    if (dock) co_return QVariant(result.windowId);
    co_return QVariant(true);
}

} // namespace velmora
