/*
 * Builds the port-forward window around one tab host, fed with what requestOf makes of the
 * window's arguments.
 */
#include "desktop/screen/desktop_port_forward_screen.h"

#include "desktop/port_forward/port_forward_tab_page.h"
#include "models/model.h"
#include "platform/app_instance.h"

namespace velmora {

DesktopPortForwardScreen::DesktopPortForwardScreen(AppInstance &instance, WindowArgs params)
    : SessionWindowScreen(instance, QStringLiteral("Port Forward"), WindowType::PortForward, std::move(params)) {
    setObjectName(QStringLiteral("desktopPortForwardScreen"));
    // The qualified call reaches the arguments kept by the base; plain params would name the
    // constructor's own parameter, already moved from.
    tabPage_ = new PortForwardTabPage(instance, PortForwardTabPage::requestOf(SessionWindowScreen::params()), this);
    fillWith(tabPage_);
}

FfiModel &DesktopPortForwardScreen::ffiModel() { return instance().globalFFI().ffiModel(); }

} // namespace velmora
