// The one rule by which option texts become booleans and back, the boolean
// getters and setters per option store, fixed options and the defaults a
// custom-client build stores explicitly.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace velmora {

class AppInstance;

// "enable-" keys are on unless "N"; "allow-" keys and "stop-service",
// "direct-server", "force-always-relay" are on only for "Y"; every other key
// is on unless "N".
bool option2bool(const QString &key, const QString &value);
// The text a boolean setter stores; customClient chooses the explicit
// defaults of a custom-client build.
QString bool2option(const QString &key, bool value, bool customClient);
QString bool2option(AppInstance &app, const QString &key, bool value);

QString defaultOptionYes(AppInstance &app);
QString defaultOptionNo(AppInstance &app);
QString defaultOptionLang(AppInstance &app);
QString defaultOptionTheme(AppInstance &app);
QString defaultOptionWhitelist(AppInstance &app);
QString defaultOptionApproveMode(AppInstance &app);
QString defaultOptionAccessMode(AppInstance &app);

QCoro::Task<bool> mainGetBoolOption(AppInstance &app, QString key);
bool mainGetBoolOptionSync(AppInstance &app, const QString &key);
QCoro::Task<void> mainSetBoolOption(AppInstance &app, QString key, bool value);
bool mainGetLocalBoolOptionSync(AppInstance &app, const QString &key);
QCoro::Task<void> mainSetLocalBoolOption(AppInstance &app, QString key, bool value);
// The peer's "allow-wayland-keyboard" option; true only for "Y".
bool mainGetPeerBoolOptionSync(AppInstance &app, const QString &peerId);

// True when the deployment fixed the option: its controls are read-only.
bool isOptionFixed(AppInstance &app, const QString &key);

bool whitelistNotEmpty(AppInstance &app);
bool idWhitelistNotEmpty(AppInstance &app);
bool isUnlockPinDisabled(AppInstance &app);
bool isChangeIdDisabled(AppInstance &app);
bool isChangePermanentPasswordDisabled(AppInstance &app);

} // namespace velmora
