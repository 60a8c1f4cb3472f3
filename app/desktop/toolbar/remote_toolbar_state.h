// The user's choices for the floating toolbar of one session tab: pinned
// (never hidden by itself), collapsed to its handle, or hidden entirely.
// The pin belongs to the user and is shared by every session and window
// (a local UI option); collapse and hide belong to the session and are kept
// by the core as toggle options of the session's peer.
#pragma once

#include "platform/rx.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

namespace velmora {

class VelmoraImpl;

class ToolbarState : public QObject {
    Q_OBJECT
public:
    // Reads the stored pin at once.
    explicit ToolbarState(VelmoraImpl &core, QObject *parent = nullptr);

    bool pin() const { return pin_(); }
    // Read-only to others: the pin changes through switchPin.
    Rx<bool> &pinState() { return pin_; }
    Rx<bool> collapse{false};
    Rx<bool> hide{false};
    // init has finished, successfully or not; the toolbar shows nothing before.
    Rx<bool> initialized{false};

    // Loads collapse and hide of the session once; later calls do nothing.
    // A failing core call still marks the state initialised, then throws.
    QCoro::Task<void> init(QUuid sessionId);
    // Flip the flag in memory at once, then bring the session's stored
    // toggle to the same value.
    QCoro::Task<void> switchHide(QUuid sessionId);
    QCoro::Task<void> switchCollapse(QUuid sessionId);
    QCoro::Task<void> switchPin();

    static constexpr const char *kPinKey = "remoteMenubarState";
    static constexpr const char *kCollapseKey = "collapse_toolbar";
    static constexpr const char *kHideKey = "hide-toolbar";

private:
    QCoro::Task<void> savePin();
    QCoro::Task<void> storeToggle(QUuid sessionId, QString name, const Rx<bool> *flag);

    VelmoraImpl &core_;
    Rx<bool> pin_{false};
    bool initializing_ = false;
};

} // namespace velmora
