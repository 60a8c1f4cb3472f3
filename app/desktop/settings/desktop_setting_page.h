// The content of the main window's Settings tab: the list of settings tabs
// this build shows, the page of the selected one, and the way other code of
// the main window reaches it.
#pragma once

#include "common/ui_services.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "platform/rx.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QStackedWidget;
class QToolButton;

class QVBoxLayout;

namespace velmora {

class AppInstance;
class OverlayDialogManager;
class RemoteClickGuard;
class UiClock;
class VelmoraImpl;

enum class SettingsTabKey { general, safety, network, display, account, printer, about };
QString settingsTabKeyName(SettingsTabKey key);

// The build switches that decide which settings tabs exist.
struct SettingsBuildFlags {
    bool hideGeneral = false;
    bool hideSecurity = false;
    bool hideNetwork = false;
    bool outgoingOnly = false;
    bool incomingOnly = false;
    bool disableSettings = false;
    bool disableAccount = false;
    static SettingsBuildFlags fromCore(VelmoraImpl &core);
};

// The settings tabs a build with these switches lists, in list order.
std::vector<SettingsTabKey> settingsTabKeysFor(const SettingsBuildFlags &flags);

// The page switcher of the open settings page, registered for the window
// under "settingPageController"; the highlighted tab is registered beside it
// as an Rx<SettingsTabKey> under "settingPageTabKey".
class SettingPageController {
public:
    explicit SettingPageController(QStackedWidget *stack) : stack_(stack) {}
    void jumpTo(int index);
    int index() const;

private:
    QPointer<QStackedWidget> stack_;
};

class DesktopSettingPage : public QWidget {
    Q_OBJECT
public:
    // The clock drives the remote-click guard; none takes the window's.
    DesktopSettingPage(AppInstance &app, SettingsTabKey initialPage, QWidget *parent = nullptr,
                       std::shared_ptr<UiClock> clock = nullptr);
    ~DesktopSettingPage() override;

    // The tabs this build shows; computed on first use, kept for the process
    // because the build switches cannot change while it runs.
    static const std::vector<SettingsTabKey> &tabKeys(AppInstance &app);

    SettingsTabKey initialPage() const { return initialPage_; }
    SettingsTabKey currentPage() const { return selectedTab_->value(); }
    // Looked up on each call: the Security page builds its rows anew.
    QWidget *setPasswordButton() const;
    OverlayDialogManager &dialogManager() { return *dialogManager_; }
    RemoteClickGuard &guard() { return *guard_; }
    // The list row of key, or null when the build does not list it.
    QToolButton *tabRow(SettingsTabKey key) const;
    QWidget *pageOf(SettingsTabKey key) const;

    // Adds the main window's closable "Settings" tab holding a page that
    // starts on initialPage, or selects the open one (which keeps the page
    // it shows). Failures are logged.
    static void addTab(AppInstance &app, SettingsTabKey initialPage);
    // Opens the Settings tab on key, or switches the open one to it; a key
    // this build does not list is ignored.
    static void switch2page(AppInstance &app, SettingsTabKey key);

private:
    void onTabClicked(SettingsTabKey key);
    void paintRows();
    QWidget *buildPage(SettingsTabKey key);

    AppInstance &app_;
    UiServices services_;
    SettingsTabKey initialPage_;
    std::vector<SettingsTabKey> keys_;
    std::shared_ptr<Rx<SettingsTabKey>> selectedTab_;
    std::shared_ptr<SettingPageController> controller_;
    QStackedWidget *stack_ = nullptr;
    std::vector<QToolButton *> rows_;
    std::unique_ptr<OverlayDialogManager> dialogManager_;
    RemoteClickGuard *guard_ = nullptr;
};

} // namespace velmora
