#include "desktop/screen/desktop_file_transfer_screen.h"

#include "desktop/file_transfer/file_manager_tab_page.h"
#include "models/model.h"
#include "platform/app_instance.h"

#include <QLabel>
#include <QLayout>

namespace velmora {

DesktopFileTransferScreen::DesktopFileTransferScreen(AppInstance &instance, WindowArgs params)
    : SessionWindowScreen(instance, QStringLiteral("File Transfer"), std::move(params)) {
    setObjectName(QStringLiteral("desktopFileTransferScreen"));
    // The tab host is the whole view; the role's heading is not shown.
    for (auto *label : findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) label->hide();
    layout()->setContentsMargins(0, 0, 0, 0);
    tabPage_ = new FileManagerTabPage(instance, this->params(), this);
    layout()->addWidget(tabPage_);
}

FfiModel &DesktopFileTransferScreen::ffiModel() { return instance().globalFFI().ffiModel(); }

} // namespace velmora
