/*
 * Builds the root view of a terminal window: params is moved into the session base first, so the
 * tab page that fills the screen is given request() instead.
 */
#include "desktop/screen/desktop_terminal_screen.h"

#include "desktop/terminal/terminal_tab_page.h"
#include "models/model.h"
#include "platform/app_instance.h"

namespace velmora {

DesktopTerminalScreen::DesktopTerminalScreen(AppInstance &instance, WindowArgs params)
    : SessionWindowScreen(instance, QStringLiteral("Terminal"), WindowType::Terminal, std::move(params)) {
    setObjectName(QStringLiteral("desktopTerminalScreen"));
    tabPage_ = new TerminalTabPage(instance, request(), this);
    fillWith(tabPage_);
}

FfiModel &DesktopTerminalScreen::ffiModel() { return instance().globalFFI().ffiModel(); }

} // namespace velmora
