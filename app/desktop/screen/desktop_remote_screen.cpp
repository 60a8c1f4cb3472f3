#include "desktop/screen/desktop_remote_screen.h"

#include "desktop/pages/remote_tab_page.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/app_instance.h"

#include <QDebug>
#include <QVBoxLayout>

namespace velmora {

DesktopRemoteScreen::DesktopRemoteScreen(AppInstance &instance, nlohmann::ordered_json params, QWidget *parent)
    : QWidget(parent), params_(std::move(params)) {
    setObjectName(QStringLiteral("desktopRemoteScreen"));
    setAutoFillBackground(true);
    if (instance.platformFFI().isBound()) {
        try {
            instance.platformFFI().ffiBind().mainInitInputSource();
            instance.stateGlobal().getInputSource(true);
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Failed to initialise the input source: ") + QString::fromUtf8(e.what());
        }
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabPage_ = new ConnectionTabPage(instance, params_, this);
    layout->addWidget(tabPage_);
}

} // namespace velmora
