/*
 * Hosts the port-forward tabs of one window, each holding a PortForwardPage keyed by its peer id.
 * Requests come from the constructor's first argument or, once the window has been shown, as
 * messages from other windows; requestOf turns a message into start arguments and addTab opens the
 * page. The shared controller holds the tabs and calls back here to set the window title and to
 * ask for the window's close when the last tab has gone.
 */
#include "desktop/port_forward/port_forward_tab_page.h"

#include "common/ui_services.h"
#include "common/widgets/svg_icon.h"
#include "common/window_names.h"
#include "desktop/instance_services.h"
#include "desktop/port_forward/port_forward_page.h"
#include "desktop/tabs/sub_window_tabs.h"
#include "desktop/tabs/tab_controller.h"
#include "desktop/tabs/tabbar_widget.h"
#include "desktop/window_steps.h"
#include "generated_bridge/velmora_impl.h"
#include "models/native_model.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/json_input.h"
#include "platform/multi_window.h"
#include "platform/window_facility.h"
#include "window_type.h"

#include <QDebug>
#include <QPointer>
#include <QVBoxLayout>

namespace velmora {

namespace {

void log(const QString &line) { qDebug().noquote() << line; }

const QByteArray kForwardIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M12 4l-1.41 1.41L16.17 11H4v2h12.17l-5.58 5.59L12 20l8-8z"/></svg>)");
const QByteArray kForwardOutlineIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="none" stroke="currentColor" stroke-width="1.6" d="M12 5l7 7-7 7M5 12h14"/></svg>)");

} // namespace

PortForwardTabPage::PortForwardTabPage(AppInstance &instance, const std::optional<StartArgs> &first, QWidget *parent)
    : QWidget(parent), instance_(instance) {
    setObjectName(QStringLiteral("portForwardTabPage"));
    // -1 stands for no window id; showEvent then registers no message handler.
    windowId_ = instance.windowId.value_or(-1);
    VelmoraImpl &core = instance.platformFFI().ffiBind();
    controller_ = std::make_shared<DesktopTabController>(DesktopTabType::portForward, BuildKind::fromCore(core));
    instance.registry().put<DesktopTabController>(controller_);
    controller_->onSelected = [this](const QString &key) {
        instance_.window().setWindowTitle(
            getWindowNameWithId(instance_.platformFFI().ffiBind(), key, WindowType::PortForward));
    };
    // Runs after each removal, however it came about, and asks for the close only once the
    // controller is empty.
    controller_->onRemoved = [this](int, const QString &) {
        if (controller_->length() == 0) instance_.windowFacility().requestClose();
    };

    const UiServices ui = uiServicesOfCore(core);
    DesktopTabOptions options;
    options.selectedBorderColor = QColor(0xFF0071FF);
    options.labelGetter = DesktopTab::tablabelGetter(core);
    options.tail = newConnectionButton(instance);
    QPointer<PortForwardTabPage> self(this);
    // The button's handler removes the tabs first and then answers true. It holds the page weakly,
    // as the tab bar keeps the handler.
    options.onWindowCloseButton = [self]() -> QCoro::Task<std::optional<bool>> {
        if (self) self->controller_->clear();
        co_return std::optional<bool>(true);
    };
    DesktopTabServices services = subWindowTabServices(instance);
    services.translate = [ui](const QString &k) { return ui.tr(k); };
    TabWindowContext context;
    context.windowId = windowId_;
    context.windowType = windowTypeIndex(WindowType::PortForward);
    tabBar_ = new DesktopTab(*controller_, instance.windowFacility(), instance.stateGlobal(), std::move(options),
                             std::move(services), context, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(tabBar_);

    // Comes last, so that the callbacks and the tab bar are in place when the first tab is added.
    if (first) addTab(*first);
}

PortForwardTabPage::~PortForwardTabPage() {
    // Both callbacks hold a bare this, and the controller is shared and may outlive the page. They
    // are emptied before clear(), which would otherwise ask for a window close from inside the
    // destructor.
    controller_->onRemoved = {};
    controller_->onSelected = {};
    controller_->clear();
    // Removes the entry only if it is still this page's controller, so one registered later by
    // another page stays.
    if (instance_.registry().find<DesktopTabController>() == controller_.get())
        instance_.registry().remove<DesktopTabController>();
}

void PortForwardTabPage::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    // A window can be shown many times, but the handler is registered at the first show alone.
    if (shownOnce_) return;
    shownOnce_ = true;
    if (instance_.multiWindow && windowId_ >= 0) {
        QPointer<PortForwardTabPage> self(this);
        // The handler can stay registered after the page has gone; it then answers with an empty
        // value.
        instance_.multiWindow->setMethodHandler(
            windowId_, [self](const QString &method, const QVariant &argument, int from) -> QCoro::Task<QVariant> {
                if (!self) co_return QVariant();
                co_return self->windowMessage(method, argument, from);
            });
    }
}

// Takes the arguments by value because it may erase from them. An "isRDP" given as the text "true"
// is dropped instead of failing the request, while an exception from fromWindowArgs yields no
// request at all.
std::optional<StartArgs> PortForwardTabPage::requestOf(WindowArgs args) {
    if (args.is_object()) {
        const auto it = args.find("isRDP");
        if (it != args.end() && !it->is_boolean()) {
            log(QStringLiteral("[Port Forward] \"isRDP\" is not true or false: the tab opens the tunnel"));
            args.erase(it);
        }
    }
    try {
        return fromWindowArgs(args, WindowType::PortForward);
    } catch (const std::exception &e) {
        log(QStringLiteral("[Port Forward] The request opens no tab: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

PortForwardPage *PortForwardTabPage::pageOf(const QString &peerId) const {
    // The cast gives null for a null page as well as for one of another class, so callers have to
    // test the result.
    return qobject_cast<PortForwardPage *>(controller_->pageOf(peerId));
}

void PortForwardTabPage::addTab(const StartArgs &request) {
    // Tested before the page is made, since its constructor already starts a session. The key is
    // the peer id alone: with a tunnel tab open, an RDP request for the same peer is dropped too.
    if (controller_->indexOf(request.id) >= 0) {
        log(QStringLiteral("[PortForwardTabPage] A tab for ") + request.id + QStringLiteral(" is open already"));
        return;
    }
    TabInfo tab;
    tab.key = request.id;
    tab.label = request.id;
    const QColor iconColor = palette().color(QPalette::WindowText);
    tab.selectedIcon = svgIcon(kForwardIcon, iconColor);
    tab.unselectedIcon = svgIcon(kForwardOutlineIcon, iconColor);
    tab.closable = true;
    tab.page = new PortForwardPage(instance_, request, controller_.get());
    controller_->add(std::move(tab));
}

QVariant PortForwardTabPage::windowMessage(const QString &method, const QVariant &argument, int fromWindowId) {
    // Arguments carry passwords and connection tokens: the method only.
    log(QStringLiteral("[Port Forward] call ") + method + QStringLiteral(" from window ") +
        QString::number(fromWindowId));
    if (method == QLatin1String("new_port_forward")) {
        // Done before the argument is parsed, so it happens even for a request that opens no tab.
        windowOnTop(instance_, windowId_);
        if (auto request = requestOf(parseJsonInputOrDiscard<WindowArgs>(argument.toString().toStdString())))
            addTab(*request);
    } else if (method == QLatin1String("onDestroy")) {
        controller_->clear();
    } else if (method == QLatin1String("rebuild")) {
        emit instance_.rebuildRequested();
    }
    // Every method, known or not, is answered with an empty value; the sender can't tell from it
    // whether a tab was opened.
    return QVariant();
}

} // namespace velmora
