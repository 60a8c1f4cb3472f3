#include "desktop/screen/role_screens.h"

#include <QVBoxLayout>

namespace velmora {

RoleScreen::RoleScreen(AppInstance &instance, const QString &heading, QWidget *parent)
    : QWidget(parent), instance_(instance), heading_(new QLabel(heading, this)) {
    setObjectName(QStringLiteral("roleScreen"));
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    heading_->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading_);
}

QString RoleScreen::heading() const { return heading_->text(); }

SessionWindowScreen::SessionWindowScreen(AppInstance &instance, const QString &heading, WindowArgs params)
    : RoleScreen(instance, heading), params_(std::move(params)) {}

DesktopServerPage::DesktopServerPage(AppInstance &instance) : RoleScreen(instance, QStringLiteral("Connection manager")) {}
InstallPage::InstallPage(AppInstance &instance) : RoleScreen(instance, QStringLiteral("Install")) {}

DesktopFileTransferScreen::DesktopFileTransferScreen(AppInstance &instance, WindowArgs params)
    : SessionWindowScreen(instance, QStringLiteral("File Transfer"), std::move(params)) {}
DesktopViewCameraScreen::DesktopViewCameraScreen(AppInstance &instance, WindowArgs params)
    : SessionWindowScreen(instance, QStringLiteral("View Camera"), std::move(params)) {}
DesktopPortForwardScreen::DesktopPortForwardScreen(AppInstance &instance, WindowArgs params)
    : SessionWindowScreen(instance, QStringLiteral("Port Forward"), std::move(params)) {}
DesktopTerminalScreen::DesktopTerminalScreen(AppInstance &instance, WindowArgs params)
    : SessionWindowScreen(instance, QStringLiteral("Terminal"), std::move(params)) {}

} // namespace velmora
