#include "desktop/screen/role_screens.h"

#include <QDebug>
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

SessionWindowScreen::SessionWindowScreen(AppInstance &instance, const QString &heading, WindowType windowType,
                                         WindowArgs params)
    : RoleScreen(instance, heading), params_(std::move(params)) {
    try {
        request_ = fromWindowArgs(params_, windowType);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("The window's arguments open no session: ") + QString::fromUtf8(e.what());
    }
}

DesktopServerPage::DesktopServerPage(AppInstance &instance)
    : RoleScreen(instance, QStringLiteral("Connection manager")) {}
InstallPage::InstallPage(AppInstance &instance) : RoleScreen(instance, QStringLiteral("Install")) {}

void SessionWindowScreen::fillWith(QWidget *tabHost) {
    for (auto *label : findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) label->hide();
    layout()->setContentsMargins(0, 0, 0, 0);
    layout()->addWidget(tabHost);
}

} // namespace velmora
