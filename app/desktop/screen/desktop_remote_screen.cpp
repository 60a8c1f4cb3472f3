/*
 * Builds the remote-desktop window: the input source is initialised first, then the tab host is
 * created from the window's request and fills the window.
 */
#include "desktop/screen/desktop_remote_screen.h"

#include "desktop/remote/remote_tab_page.h"

namespace velmora {

DesktopRemoteScreen::DesktopRemoteScreen(AppInstance &instance, WindowArgs params)
    : SessionWindowScreen(instance, QStringLiteral("Remote Desktop"), WindowType::RemoteDesktop, std::move(params)) {
    setObjectName(QStringLiteral("desktopRemoteScreen"));
    initInputSource();
    tabPage_ = new ConnectionTabPage(instance, request(), this);
    fillWith(tabPage_);
}

} // namespace velmora
