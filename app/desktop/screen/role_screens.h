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

// A session window's root view; keeps its window arguments (which may carry
// secrets: never shown or logged) and the request they make.
class SessionWindowScreen : public RoleScreen {
    Q_OBJECT
public:
    SessionWindowScreen(AppInstance &instance, const QString &heading, WindowType windowType, WindowArgs params);
    const WindowArgs &params() const { return params_; }
    // The request of the arguments; none when they make none (the reason is
    // logged, without the arguments).
    const std::optional<StartArgs> &request() const { return request_; }

protected:
    // Makes the window's own tab host the whole view, in place of the
    // role's heading.
    void fillWith(QWidget *tabHost);
    // The windows whose keys go to a peer start from the core's keyboard
    // input source, read afresh.
    void initInputSource();

private:
    WindowArgs params_;
    std::optional<StartArgs> request_;
};

} // namespace velmora

// The session windows' root views are session window screens too.
#include "desktop/screen/desktop_file_transfer_screen.h"
#include "desktop/screen/desktop_port_forward_screen.h"
#include "desktop/screen/desktop_remote_screen.h"
#include "desktop/screen/desktop_server_page.h"
#include "desktop/screen/desktop_terminal_screen.h"
#include "desktop/screen/desktop_view_camera_screen.h"
#include "desktop/screen/install_page.h"
