/*
 * Builds the wording shown for windows and peers. getWindowNameWithId reads the peer's alias, has
 * getDesktopTabLabel make a label of it, and joins that to the name of the window's kind. A
 * std::exception from a lookup does not reach the caller; the label falls back to what is already
 * known.
 */
#include "common/window_names.h"

#include "generated_bridge/velmora_impl.h"
#include "platform/json_input.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace velmora {

QString getWindowName(WindowType type) {
    const QString brand = QStringLiteral("Pellam科技雲電腦");
    switch (type) {
    case WindowType::RemoteDesktop:
        return QStringLiteral("Remote Desktop - ") + brand;
    case WindowType::FileTransfer:
        return QStringLiteral("File Transfer - ") + brand;
    case WindowType::ViewCamera:
        return QStringLiteral("View Camera - ") + brand;
    case WindowType::PortForward:
        return QStringLiteral("Port Forward - ") + brand;
    default:
        return brand;
    }
}

QString getDesktopTabLabel(VelmoraImpl &impl, const QString &peerId, const QString &alias) {
    QString label;
    try {
        if (alias.isEmpty() && impl.isOutgoingOnly())
            label = impl.mainGetPeerOptionSync(peerId, QStringLiteral("brisel-managed-name"));
        if (label.isEmpty()) label = alias.isEmpty() ? peerId : alias;
        const QString peer = impl.mainGetPeerSync(peerId);
        if (!peer.isEmpty()) {
            const auto j = parseJsonInput<nlohmann::json>(peer.toStdString());
            // j is const, and operator[] on a const json needs the key to exist, so contains is
            // asked first.
            if (j.is_object() && j.contains("info") && j["info"].is_object()) {
                const auto &info = j["info"];
                if (info.contains("hostname") && info["hostname"].is_string()) {
                    const QString hostname = QString::fromStdString(info["hostname"].get<std::string>());
                    // Case is ignored and a part is enough: "Office-PC1" stays as it is for host
                    // "pc1", while "123456" becomes "123456@pc1".
                    if (!hostname.isEmpty() && !label.toLower().contains(hostname.toLower()))
                        label += QStringLiteral("@") + hostname;
                }
            }
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << "Failed to get hostname:" << e.what();
        // A label found before the failure is kept; only an empty one is replaced.
        if (label.isEmpty()) label = alias.isEmpty() ? peerId : alias;
    }
    return label;
}

QString getWindowNameWithId(VelmoraImpl &impl, const QString &peerId, WindowType type) {
    QString alias;
    try {
        // A failed read counts as no alias.
        alias = impl.mainGetPeerOptionSync(peerId, QStringLiteral("alias"));
    } catch (const std::exception &) {
    }
    return getDesktopTabLabel(impl, peerId, alias) + QStringLiteral(" - ") + getWindowName(type);
}

} // namespace velmora
