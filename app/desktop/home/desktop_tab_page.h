// The main window's root screen: the tab host whose fixed first tab is Home,
// with a Settings button at the end of the tab bar. It owns the window's tab
// controller and registers it for the rest of the main window.
#pragma once

#include "desktop/settings/desktop_setting_page.h"
#include "desktop/tabs/tab_controller.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace velmora {

class AppInstance;
class DesktopTab;
class WindowFacility;

class DesktopTabPage : public QWidget {
    Q_OBJECT
public:
    explicit DesktopTabPage(AppInstance &instance);
    ~DesktopTabPage() override;

    DesktopTabController &controller() { return *controller_; }
    DesktopTab *tabBar() const { return tab_; }
    QWidget *settingsButton() const { return settingsButton_; }

    // Opens the Settings tab on initialPage, or selects the open one (which
    // keeps the page it shows). Failures are logged.
    static void onAddSetting(AppInstance &app, SettingsTabKey initialPage = SettingsTabKey::general);

private:
    AppInstance &app_;
    std::shared_ptr<DesktopTabController> controller_;
    QPointer<WindowFacility> facility_;
    DesktopTab *tab_ = nullptr;
    QWidget *settingsButton_ = nullptr;
};

// True when the main window's Home tab is selected.
bool isInHomePage(AppInstance &app);

} // namespace velmora
