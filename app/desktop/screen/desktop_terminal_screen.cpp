#include "desktop/screen/desktop_terminal_screen.h"

#include "desktop/pages/terminal_tab_page.h"
#include "models/model.h"
#include "platform/app_instance.h"

#include <QLabel>
#include <QLayout>

namespace velmora {

DesktopTerminalScreen::DesktopTerminalScreen(AppInstance &instance, WindowArgs params)
    : SessionWindowScreen(instance, QStringLiteral("Terminal"), std::move(params)) {
    setObjectName(QStringLiteral("desktopTerminalScreen"));
    // The tab host is the whole view; the role's heading is not shown.
    for (auto *label : findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) label->hide();
    layout()->setContentsMargins(0, 0, 0, 0);
    tabPage_ = new TerminalTabPage(instance, this->params(), this);
    layout()->addWidget(tabPage_);
}

FfiModel &DesktopTerminalScreen::ffiModel() { return instance().globalFFI().ffiModel(); }

} // namespace velmora
