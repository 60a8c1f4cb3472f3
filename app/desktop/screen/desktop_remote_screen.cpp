#include "desktop/screen/desktop_remote_screen.h"

#include "desktop/pages/remote_tab_page.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/app_instance.h"

#include <QDebug>
#include <QLabel>
#include <QLayout>

namespace velmora {

DesktopRemoteScreen::DesktopRemoteScreen(AppInstance &instance, WindowArgs params)
    : SessionWindowScreen(instance, QStringLiteral("Remote Desktop"), std::move(params)) {
    setObjectName(QStringLiteral("desktopRemoteScreen"));
    if (instance.platformFFI().isBound()) {
        try {
            instance.platformFFI().ffiBind().mainInitInputSource();
            instance.stateGlobal().getInputSource(true);
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Failed to initialise the input source: ") +
                                      QString::fromUtf8(e.what());
        }
    }
    // The tab host is the whole view; the role's heading is not shown.
    for (auto *label : findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) label->hide();
    layout()->setContentsMargins(0, 0, 0, 0);
    tabPage_ = new ConnectionTabPage(instance, this->params(), this);
    layout()->addWidget(tabPage_);
}

} // namespace velmora
