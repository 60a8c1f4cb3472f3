#include "desktop/screen/role_screens.h"

#include "common/widgets/live_text.h"
#include "common/window_position.h"
#include "desktop/instance_services.h"
#include "desktop/tabs/sub_window_tabs.h"
#include "desktop/tabs/tabbar_widget.h"
#include "desktop/window_steps.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/json_input.h"
#include "platform/multi_window.h"
#include "platform/window_facility.h"
#include "window_type.h"

#include <QDebug>
#include <QPointer>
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
    : RoleScreen(instance, heading), windowType_(windowType), params_(std::move(params)) {
    try {
        request_ = fromWindowArgs(params_, windowType);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("The window's arguments open no session: ") + QString::fromUtf8(e.what());
    }
}

SessionWindowScreen::~SessionWindowScreen() {
    if (!controller_) return;
    if (instance().registry().find<DesktopTabController>() == controller_.get())
        instance().registry().remove<DesktopTabController>();
    delete tabFrame_;
    tabFrame_ = nullptr;
    controller_->clear();
}

void SessionWindowScreen::buildTabFrame(DesktopTabType type, WindowType windowType) {
    AppInstance &app = instance();
    const bool bound = app.platformFFI().isBound();
    VelmoraImpl *impl = bound ? &app.platformFFI().ffiBind() : nullptr;
    controller_ = std::make_shared<DesktopTabController>(type, impl ? BuildKind::fromCore(*impl) : BuildKind{});
    app.registry().put<DesktopTabController>(controller_);

    auto *heading = findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    heading->hide();
    addPeerTab(request_);

    const int windowId = app.windowId.value_or(-1);
    DesktopTabServices services = subWindowTabServices(app);
    QPointer<AppInstance> a(&app);
    // The last tab closed closes the window.
    controller_->onRemoved = [a](int, const QString &) {
        if (a) a->windowFacility().requestClose();
    };
    // A hidden window of the kind is reused for the next session: the main
    // window sends it the session's arguments, and it shows itself again.
    if (app.multiWindow && windowId > 0) {
        const QString openMethod = windowType == WindowType::ViewCamera ? QStringLiteral("new_view_camera") : QString();
        QPointer<SessionWindowScreen> self(this);
        app.multiWindow->setMethodHandler(
            windowId,
            [self, openMethod](const QString &method, const QVariant &argument, int) -> QCoro::Task<QVariant> {
                if (!self) co_return QVariant();
                co_return self->handleWindowMessage(method, argument, openMethod);
            });
    }
    TabWindowContext context;
    context.windowId = windowId;
    context.windowType = windowTypeIndex(windowType);
    DesktopTabOptions options;
    tabFrame_ = new DesktopTab(*controller_, app.windowFacility(), app.stateGlobal(), std::move(options),
                               std::move(services), context, this);
    layout()->setContentsMargins(0, 0, 0, 0);
    layout()->addWidget(tabFrame_);
}

void SessionWindowScreen::fillWith(QWidget *tabHost) {
    for (auto *label : findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) label->hide();
    layout()->setContentsMargins(0, 0, 0, 0);
    layout()->addWidget(tabHost);
}

void SessionWindowScreen::addPeerTab(const std::optional<StartArgs> &request) {
    TabInfo tab;
    tab.key = request ? request->id : heading();
    tab.label = tab.key;
    tab.closable = true;
    if (controller_->indexOf(tab.key) < 0) {
        auto *page = new QLabel;
        liveText(uiServicesOf(instance()), page, heading());
        page->setAlignment(Qt::AlignCenter);
        tab.page = page;
    }
    controller_->add(std::move(tab));
}

QVariant SessionWindowScreen::handleWindowMessage(const QString &method, const QVariant &argument,
                                                  const QString &openMethod) {
    AppInstance &app = instance();
    const int windowId = app.windowId.value_or(-1);
    if (!openMethod.isEmpty() && method == openMethod) {
        addPeerTab(fromWindowArgs(parseJsonInputOrDiscard(argument.toString().toStdString()), windowType_));
        windowOnTop(app, windowId);
        return QVariant();
    }
    if (method == QLatin1String("active_session")) {
        const bool found = controller_->jumpToByKey(argument.toString());
        if (found) windowOnTop(app, windowId);
        return QVariant(found);
    }
    if (method == QLatin1String("rebuild")) {
        emit app.rebuildRequested();
        return QVariant();
    }
    if (method == QLatin1String("get_remote_list")) {
        QStringList keys;
        for (const auto &tab : controller_->state().tabs) keys << tab.key;
        return QVariant(keys.join(','));
    }
    return QVariant();
}

DesktopViewCameraScreen::DesktopViewCameraScreen(AppInstance &instance, WindowArgs params)
    : SessionWindowScreen(instance, QStringLiteral("View Camera"), WindowType::ViewCamera, std::move(params)) {
    buildTabFrame(DesktopTabType::viewCamera, WindowType::ViewCamera);
}
} // namespace velmora
