/*
 * Builds the main window's root: a tab controller shared through the instance registry, a Home tab
 * added to it first, and a DesktopTab that shows it with a settings button at the tail. The
 * constructor's order matters: the controller is registered before Home is built, and DesktopTab
 * comes last because it takes the finished options and services by move. Without a bound core the
 * page is still built, with a default build kind and default services. The destructor undoes the
 * registration and deletes the tab widget before the controller is released.
 */
#include "desktop/home/desktop_tab_page.h"

#include "common/ui_services.h"
#include "common/widgets/live_text.h"
#include "common/widgets/palette_look.h"
#include "common/widgets/svg_icon.h"
#include "common/window_position.h"
#include "desktop/home/desktop_home_page.h"
#include "desktop/instance_services.h"
#include "desktop/orvo/orvo_guide_targets.h"
#include "desktop/orvo/orvo_window_controls.h"
#include "desktop/orvo/orvo_window_layout.h"
#include "desktop/orvo/orvo_workspace.h"
#include "desktop/tabs/tabbar_widget.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"
#include "platform/window_facility.h"
#include "utils/multi_window_manager.h"
#include "utils/window_services.h"

#include <QDebug>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {
namespace {

const QByteArray kHomeSharp =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M10 20v-6h4v6h5v-8h3L12 3 2 12h3v8z"/></svg>)";
const QByteArray kHomeOutlined =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M12 5.69l5 4.5V18h-2v-6H9v6H7v-7.81l5-4.5M12 3L2 12h3v8h6v-6h2v6h6v-8h3L12 3z"/></svg>)";
const QByteArray kGear =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M19.14 12.94a7.5 7.5 0 0 0 .05-.94 7.5 7.5 0 0 0-.05-.94l2.03-1.58a.5.5 0 0 0 .12-.61l-1.92-3.32a.5.5 0 0 0-.59-.22l-2.39.96a7 7 0 0 0-1.62-.94l-.36-2.54A.5.5 0 0 0 13.92 2h-3.84a.5.5 0 0 0-.49.42l-.36 2.54a7 7 0 0 0-1.62.94l-2.39-.96a.5.5 0 0 0-.59.22L2.71 8.48a.5.5 0 0 0 .12.61l2.03 1.58a7.5 7.5 0 0 0 0 1.88l-2.03 1.58a.5.5 0 0 0-.12.61l1.92 3.32c.12.22.38.3.59.22l2.39-.96c.5.39 1.04.7 1.62.94l.36 2.54c.05.24.25.42.49.42h3.84c.24 0 .44-.18.49-.42l.36-2.54a7 7 0 0 0 1.62-.94l2.39.96c.22.08.47 0 .59-.22l1.92-3.32a.5.5 0 0 0-.12-.61l-2.03-1.58zM12 15.6A3.6 3.6 0 1 1 12 8.4a3.6 3.6 0 0 1 0 7.2z"/></svg>)";

// The instance registry seen as a registry of tagged values.
struct TaggedValues {
    InstanceRegistry &registry;
    template <typename T> T *lookup(const QString &tag) { return registry.find<T>(tag); }
    // Unlike lookup(), which gives null for an unknown tag, this throws, so the caller can use the
    // reference without a test.
    template <typename T> T &get(const QString &tag) {
        T *v = registry.find<T>(tag);
        if (!v) throw std::logic_error("nothing registered under " + tag.toStdString());
        return *v;
    }
    template <typename T> void put(const QString &tag, std::shared_ptr<T> v) { registry.put<T>(std::move(v), tag); }
    template <typename T> void remove(const QString &tag) { registry.remove<T>(tag); }
};

QIcon tabIcon(const QByteArray &svg) { return svgIcon(svg, QColor(0xFF7F7F7F)); }

// Turns the workspace's yes or no into the optional answer of the close button hook; the result
// holds a value and is not nullopt.
QCoro::Task<std::optional<bool>> memberWindowClose(AppInstance *app) {
    auto asked = OrvoWorkspace::closeWindow(*app);
    const bool mayClose = co_await asked;
    co_return mayClose;
}

} // namespace

DesktopTabPage::DesktopTabPage(AppInstance &instance) : app_(instance) {
    setObjectName(QStringLiteral("DesktopTabPage"));
    const bool bound = instance.platformFFI().isBound();
    // Null without a core. The uses below test impl or bound first, so such an instance gets no
    // edition-specific behaviour.
    VelmoraImpl *impl = bound ? &instance.platformFFI().ffiBind() : nullptr;
    controller_ =
        std::make_shared<DesktopTabController>(DesktopTabType::main, impl ? BuildKind::fromCore(*impl) : BuildKind{});
    TaggedValues tagged{instance.registry()};
    RemoteCountState::init(tagged);
    // One controller is registered under two types, so that a lookup for either finds the same
    // object. This comes before Home is built, so code run by its constructor can already find it.
    instance.registry().put<DesktopTabController>(controller_);
    instance.registry().put<SessionTabs>(controller_);

    const UiServices services = uiServicesOf(instance);
    TabInfo home;
    home.key = QStringLiteral("Home");
    home.label = textKey("Home");
    home.selectedIcon = tabIcon(kHomeSharp);
    home.unselectedIcon = tabIcon(kHomeOutlined);
    home.closable = false;
    home.page = new DesktopHomePage(instance);
    controller_->add(std::move(home));

    // Member computers open as tabs beside Home in the outgoing-only edition.
    const bool outgoingOnly = impl && impl->isOutgoingOnly();
    if (outgoingOnly) OrvoWorkspace::attach(instance, *controller_);
    const bool incomingOnly = impl && impl->isIncomingOnly();
    if (incomingOnly) {
        AppInstance *a = &instance;
        // Set after Home was added, so adding it cannot trigger this. The Home size is read at
        // each selection: 280 x 400 gives a window of 282 x 438, which is then locked, while
        // another tab gets 768 x 600 and may be resized.
        controller_->onSelected = [a](const QString &key) {
            AppWindow &w = a->window();
            if (key == QLatin1String("Home")) {
                const QSize s = a->incomingOnlyHomeSize + QSize(2, 38);
                w.resize(s);
                w.setResizable(false);
            } else {
                w.resize(768, 600);
                w.setResizable(true);
            }
        };
    }

    auto *gear = new QToolButton(this);
    gear->setObjectName(QStringLiteral("TabBarSettingsButton"));
    liveToolTip(services, gear, QStringLiteral("Settings"));
    gear->setAutoRaise(true);
    gear->setCursor(Qt::PointingHandCursor);
    gear->setIconSize(QSize(16, 16));
    gear->setFixedSize(28, 28);
    // The icon is drawn in a lighter grey on a dark palette and in a darker one on a light
    // palette.
    followPaletteDarkness(
        gear, [gear](bool dark) { gear->setIcon(svgIcon(kGear, dark ? QColor(0xFFB0B0B0) : QColor(0xFF707070))); });
    AppInstance *a = &instance;
    // The first settings page is looked up at the click, not here, so the list must have at least
    // one entry then.
    connect(gear, &QToolButton::clicked, this, [a] { onAddSetting(*a, DesktopSettingPage::tabKeys(*a).front()); });
    // The button is hidden rather than left out, so it is still passed as the tail and
    // settingsButton() still returns it.
    gear->setVisible(!(incomingOnly || (impl && impl->isDisableSettings())));
    settingsButton_ = gear;

    DesktopTabOptions options;
    options.tail = gear;
    if (outgoingOnly) options.onWindowCloseButton = [a] { return memberWindowClose(a); };
    DesktopTabServices tabServices = impl ? DesktopTabServices::fromCore(*impl) : DesktopTabServices{};
    // services is a local of this constructor, so the callback keeps its own copy.
    tabServices.translate = [services](const QString &key) { return services.tr(key); };
    if (outgoingOnly && bound) {
        tabServices.memberLayoutActive = [a] { return orvoWindowLayout(*a).started(); };
        tabServices.memberLayoutCaptureAndSave = [a](bool maximized) {
            OrvoWindowLayout &layout = orvoWindowLayout(*a);
            layout.capture(maximized);
            layout.save();
        };
        // Made without a parent, so the caller has to take ownership.
        tabServices.memberFullscreenButton = [a]() -> QWidget * { return new OrvoFullscreenButton(a->stateGlobal()); };
    }
    if (instance.multiWindow && bound) {
        tabServices.saveWindowPosition = [a](int type, std::optional<int> windowId, bool flush) {
            // An index that names no window type is saved as the main window. The save runs on its
            // own; the caller does not wait for it.
            runDetached(a->windowPositions().saveWindowPosition(windowTypeFromIndex(type).value_or(WindowType::Main),
                                                                windowId, flush),
                        QStringLiteral("Failed to save the window position: "));
        };
        tabServices.unregisterMainWindow = [a] {
            // When no window is active any more the shutdown closes the main
            // window through its facility and ends the application.
            runDetached(a->multiWindowManager().unregisterActiveWindow(0),
                        QStringLiteral("Failed to mark the main window inactive: "));
        };
    }
    facility_ = &instance.windowFacility();
    if (bound) {
        // The core learns that the main window is closing; full screen has no
        // resize band, a restored window has one unless maximised.
        connect(facility_, &WindowFacility::closeRequested, this, [impl] {
            runDetached(impl->mainOnMainWindowClose(), QStringLiteral("mainOnMainWindowClose failed: "));
        });
    }
    // The page is the context object, so Qt drops these connections when it is destroyed and the
    // handlers cannot run after that.
    connect(facility_, &WindowFacility::enteredFullScreen, this, [a] { a->stateGlobal().resizeEdgeSize.set(0); });
    connect(facility_, &WindowFacility::leftFullScreen, this,
            [a] { a->stateGlobal().resizeEdgeSize.set(a->stateGlobal().isMaximized() ? 0 : 5); });
    TabWindowContext context;
    context.windowId = 0;
    tab_ = new DesktopTab(*controller_, *facility_, instance.stateGlobal(), std::move(options), std::move(tabServices),
                          context, this);
    // The portal's tour shows the member tabs on this strip.
    if (outgoingOnly) orvoGuideTabBarKey().attach(tab_->strip());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tab_);
}

DesktopTabPage::~DesktopTabPage() {
    OrvoWorkspace::detach(app_);
    // Removed only while the entry is still this page's controller; if another one has been
    // registered since, that registration stays.
    if (app_.registry().find<DesktopTabController>() == controller_.get())
        app_.registry().remove<DesktopTabController>();
    if (app_.registry().find<SessionTabs>() == controller_.get()) app_.registry().remove<SessionTabs>();
    // Deleted by hand: as a child widget it would otherwise live until the QWidget base
    // destructor, which runs after controller_ has been released, though it was built on that
    // controller.
    delete tab_;
    tab_ = nullptr;
}

void DesktopTabPage::onAddSetting(AppInstance &app, SettingsTabKey initialPage) {
    DesktopSettingPage::addTab(app, initialPage);
}

// Home is added first, so it has index 0. The length test rejects an empty tab list, whose
// selected index could also read 0; without a registered controller the answer is false.
bool isInHomePage(AppInstance &app) {
    DesktopTabController *c = app.registry().find<DesktopTabController>();
    return c && c->state().selected == 0 && c->length() > 0;
}

} // namespace velmora
