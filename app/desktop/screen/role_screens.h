// The root views of each window role, as far as the shell needs them: the
// main window's tab host, the connection manager, the installer and the five
// session windows. Their pages grow them into the real screens.
#pragma once

#include "common/start_args.h"
#include "consts.h"
#include "desktop/home/desktop_tab_page.h" // the main window's root view
#include "desktop/tabs/tab_controller.h"

#include <memory>

#include <QLabel>
#include <QVariant>
#include <QWidget>

namespace velmora {

class AppInstance;

// A titled, empty root view that the page of its role fills.
class RoleScreen : public QWidget {
    Q_OBJECT
public:
    RoleScreen(AppInstance &instance, const QString &heading, QWidget *parent = nullptr);
    AppInstance &instance() { return instance_; }
    QString heading() const;

private:
    AppInstance &instance_;
    QLabel *heading_;
};

class DesktopTab;
class DesktopTabController;

// A session window's root view; keeps its window arguments (which may carry
// secrets: never shown or logged) and the request they make.
class SessionWindowScreen : public RoleScreen {
    Q_OBJECT
public:
    SessionWindowScreen(AppInstance &instance, const QString &heading, WindowType windowType, WindowArgs params);
    ~SessionWindowScreen() override;
    const WindowArgs &params() const { return params_; }
    // The request of the arguments; none when they make none (the reason is
    // logged, without the arguments).
    const std::optional<StartArgs> &request() const { return request_; }
    // The window's tab frame, for the kind whose own page is still the
    // role's heading (null in the windows with a tab host of their own).
    DesktopTab *tabFrame() const { return tabFrame_; }

protected:
    // Frames the heading as the one tab of the window's peer, in the tab
    // bar every window has: it moves, maximises and closes the window, and
    // closing hides it and tells the main window.
    void buildTabFrame(DesktopTabType type, WindowType windowType);
    // Makes the window's own tab host the whole view, in place of the
    // role's heading.
    void fillWith(QWidget *tabHost);

private:
    // Adds (or selects) the tab of the request's peer; without one, the
    // tab of the role's heading.
    void addPeerTab(const std::optional<StartArgs> &request);
    // The messages the main window sends a session window of the kind.
    QVariant handleWindowMessage(const QString &method, const QVariant &argument, const QString &openMethod);

    WindowType windowType_;
    WindowArgs params_;
    std::optional<StartArgs> request_;
    std::shared_ptr<DesktopTabController> controller_;
    DesktopTab *tabFrame_ = nullptr;
};

class DesktopViewCameraScreen : public SessionWindowScreen {
    Q_OBJECT
public:
    DesktopViewCameraScreen(AppInstance &instance, WindowArgs params);
};

} // namespace velmora

// The remote-desktop window's root view is a session window screen too.
#include "desktop/screen/desktop_file_transfer_screen.h"
#include "desktop/screen/desktop_port_forward_screen.h"
#include "desktop/screen/desktop_remote_screen.h"
#include "desktop/screen/desktop_server_page.h"
#include "desktop/screen/desktop_terminal_screen.h"
#include "desktop/screen/install_page.h"
