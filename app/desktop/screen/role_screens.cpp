/*
 * Builds a window's root view from a centred heading and, for a session window, turns the window
 * arguments into a session request during construction. Arguments that make no request leave it
 * empty instead of stopping the window. A derived screen can later swap the heading for its own
 * tab host in the same layout.
 */
#include "desktop/screen/role_screens.h"

#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/app_instance.h"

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

void SessionWindowScreen::fillWith(QWidget *tabHost) {
    // The labels are hidden, not deleted, because heading() still reads its text from one of them.
    for (auto *label : findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) label->hide();
    layout()->setContentsMargins(0, 0, 0, 0);
    layout()->addWidget(tabHost);
}

void SessionWindowScreen::initInputSource() {
    AppInstance &instance = this->instance();
    // Without a bound core there is nothing to initialise or read, so the call ends before
    // ffiBind().
    if (!instance.platformFFI().isBound()) return;
    try {
        instance.platformFFI().ffiBind().mainInitInputSource();
        instance.stateGlobal().getInputSource(true);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to initialise the input source: ") + QString::fromUtf8(e.what());
    }
}

} // namespace velmora
