// The start of every window instance: the role choice from its arguments,
// the common set-up and the start-up of each role.
#pragma once

#include "common/start_args.h"
#include "consts.h"
#include "platform/app_window.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

struct VelmoraHostServices;

namespace velmora {

class AppInstance;
class MultiWindowFacility;

enum class Role { Main, MultiWindow, ConnectionManager, Install, None };

// What the arguments ask an instance to be.
struct RoleChoice {
    Role role = Role::None;
    std::optional<int> windowId;
    std::optional<WindowType> windowType;
    std::optional<DesktopType> desktopType;
    QString appType;                              // given to initEnv; empty when nothing starts
    WindowArgs windowArgs = WindowArgs::object(); // with "windowId" added
};

RoleChoice chooseRole(const QStringList &args);

// The entry of an instance: records the role on the instance and launches its
// start-up; returns once the start-up runs.
void appMain(AppInstance &app, const QStringList &args);

// Makes and starts the instance of a window of the process's window set
// (the facility's instance factory).
std::unique_ptr<AppInstance> startWindowInstance(MultiWindowFacility &facility, VelmoraHostServices *host,
                                                 const QStringList &args);

QCoro::Task<void> initEnv(AppInstance &app, QString appType);
QCoro::Task<void> initGlobalFFI(AppInstance &app);
QCoro::Task<void> runMainApp(AppInstance &app);
QCoro::Task<void> runMultiWindow(AppInstance &app, WindowArgs argument, QString appType);
QCoro::Task<void> runConnectionManagerScreen(AppInstance &app);
QCoro::Task<void> runInstallPage(AppInstance &app);
QCoro::Task<void> showCmWindow(AppInstance &app, bool isStartup = false);
QCoro::Task<void> hideCmWindow(AppInstance &app, bool isStartup = false);

WindowOptions getHiddenTitleBarWindowOptions(std::optional<QSize> size = {}, bool center = false,
                                             std::optional<bool> alwaysOnTop = {}, bool isMainWindow = false);
void setResizable(AppInstance &app, bool resizable);
void checkUpdate(AppInstance &app);

inline constexpr QSize kCmWindowSize{300, 490};
inline constexpr QSize kInstallWindowSize{800, 600};

} // namespace velmora
