/*
 * Starts the core and enters the app library, then serves each window its pair of channels.
 * awakeFromNib() binds the updater to the core and installs the observers before the app runs, so
 * they are in place for its first window. A channel request goes through engineFor(), which reuses
 * the engine of the same id and widget or has setMethodHandler() build one. engines_ owns every
 * engine until the end, while current_ points at the latest for each id. The event filter
 * separately records screen sizes for windows entering full screen.
 */
#include "main_app_window.h"

#include "clipboard_file_reader.h"
#include "host_method_handler.h"
#include "update_feed.h"
#include "x11_game_input.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSessionManager>
#include <QTimer>
#include <QWidget>
#include <QWindowStateChangeEvent>

namespace velmora::host {

// The handler refers to the channel, so it is declared after it and destroyed first.
struct MainAppWindow::Engine {
    int windowId = 0;
    // Empties itself when the widget dies, so a new widget at the same address is not taken for
    // the old one.
    QPointer<QWidget> window;
    std::unique_ptr<HostMethodChannel> channel;
    std::unique_ptr<HostMethodHandler> handler;
    std::unique_ptr<HostMethodChannel> gameInput;
};

namespace {

// One feed per call, on the platform and authority the dictionary names.
QCoro::Task<TestFeedAnswer> checkTestFeed(QVariantMap info, QString origin, QString key, QString revision,
                                          bool verify) {
    // The parameters are taken by value because the coroutine outlives the call that started it;
    // they live in its frame across the co_await.
    const QVariant platform = info.value(QStringLiteral("TarrowUpdatePlatform"));
    const QVariant authority = info.value(QStringLiteral("TarrowTestUpdateCA"));
    FeedTrust trust;
    if (authority.typeId() == QMetaType::QString) trust.authorityPem = authority.toString().toUtf8();
    TarrowUpdateFeed feed(origin, key, revision, NoRedirect{}, trust,
                          platform.typeId() == QMetaType::QString ? platform.toString() : defaultUpdatePlatform());
    const TarrowUpdateFeed::Result result = co_await feed.check(verify);
    co_return TestFeedAnswer{result.version, result.newer};
}

} // namespace

MainAppWindow::MainAppWindow(CoreExports core, TarrowUpdater &updater, RelativeMouseService &relativeMouse,
                             TarrowGameMouse &gameMouse, QObject *parent)
    : QObject(parent), core_(core), updater_(updater), relativeMouse_(relativeMouse), gameMouse_(gameMouse),
      delegate_(updater, core.openUntitled) {
    updater_.requestQuit = [this] { delegate_.terminate(this); };
    testUpdateFeed = [this](QString origin, QString key, QString revision, bool verify) {
        // Reads infoDictionary at call time, since runApp() fills it only after this object is
        // built.
        return checkTestFeed(infoDictionary, origin, key, revision, verify);
    };
}

MainAppWindow::~MainAppWindow() {
    // In runApp() the QApplication is destroyed before this object, so there may be no application
    // left to remove the filter from.
    if (fullscreenObserverInstalled_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

// The order counts: the updater can ask the core before the core starts, and the core has started
// before the app is entered. A missing entry answers 1 only after that set-up.
int MainAppWindow::awakeFromNib(int argc, char **argv, const AppEntry &entry) {
    // The updater asks the core on every check and quit request; nothing
    // caches the answer.
    bool (*ready)() = core_.updateReady;
    // Without the export the answer is false, so updates stay refused.
    updater_.canUpdate = [ready] { return ready ? ready() : false; };
    if (core_.coreMain) core_.coreMain();
    installClipboardFileReader();
    installFullscreenObserver();
    guardSessionLogout();
    if (!entry) return 1;
    const int rc = entry(argc, argv, this);
    // Launching has finished once the event loop takes over.
    AppDelegate *delegate = &delegate_;
    // Queued, so it runs only if the event loop does; when the entry fails, runApp() returns
    // before the loop and launching is never announced.
    QTimer::singleShot(0, this, [delegate] { delegate->applicationDidFinishLaunching(); });
    return rc;
}

// Both channel getters come through here, so for a live window they answer from the same engine
// whichever is asked first.
MainAppWindow::Engine &MainAppWindow::engineFor(int windowId, QWidget *window) {
    auto it = current_.find(windowId);
    // The null test is needed because a destroyed widget's pointer is null too and would equal a
    // null argument, handing out the dead window's engine.
    if (it != current_.end() && it->second->window == window && window) return *it->second;
    return setMethodHandler(windowId, window);
}

HostChannel *MainAppWindow::channelForWindow(int windowId, QWidget *window) {
    return engineFor(windowId, window).channel.get();
}

HostChannel *MainAppWindow::gameInputChannelForWindow(int windowId, QWidget *window) {
    return engineFor(windowId, window).gameInput.get();
}

HostMethodChannel *MainAppWindow::channel(int windowId) const {
    auto it = current_.find(windowId);
    return it == current_.end() ? nullptr : it->second->channel.get();
}

MainAppWindow::Engine &MainAppWindow::setMethodHandler(int windowId, QWidget *window) {
    auto engine = std::make_unique<Engine>();
    engine->windowId = windowId;
    engine->window = window;
    engine->channel = std::make_unique<HostMethodChannel>();
    engine->handler = std::make_unique<HostMethodHandler>(*this, *engine->channel, window);
    // The raw pointer stays valid for the channel's calls because engine owns both and engines_
    // never drops an engine.
    HostMethodHandler *handler = engine->handler.get();
    engine->channel->setHostHandler(
        [handler](const QString &method, const QVariant &argument) { return handler->handle(method, argument); });
    engine->gameInput = std::make_unique<HostMethodChannel>(QString::fromLatin1(kGameInputChannelName));
    gameMouse_.registerChannel(*engine->gameInput, window);
    Engine &e = *engine;
    // Looked up before current_ is overwritten below; afterwards the entry would name the new
    // engine and the old one's captures would stay on.
    auto old = current_.find(windowId);
    // A replaced engine's channels no longer own a capture.
    if (old != current_.end() && relativeMouse_.owns(*old->second->channel)) relativeMouse_.end();
    if (old != current_.end() && gameMouse_.owns(*old->second->gameInput)) gameMouse_.stop(false);
    engines_.push_back(std::move(engine));
    // The engine itself does not move when the vector grows, only its unique_ptr does, so this
    // pointer holds.
    current_[windowId] = &e;
    return e;
}

std::optional<QSizeF> MainAppWindow::fullscreenWorkAreaSize(const QWidget *window) const {
    auto it = fullscreenWorkAreaSizes_.find(window);
    if (it == fullscreenWorkAreaSizes_.end()) return std::nullopt;
    return it->second;
}

void MainAppWindow::guardSessionLogout() {
    // Logging out of the desktop is a quit request too.
    if (sessionLogoutGuarded_ || !qGuiApp) return;
    sessionLogoutGuarded_ = true;
    AppDelegate *delegate = &delegate_;
    // Only a cancel reply stops the logout, so allowTermination() can hold back the session as
    // well as an ordinary quit.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [delegate](QSessionManager &manager) {
        if (delegate->applicationShouldTerminate() == AppDelegate::TerminateReply::terminateCancel) manager.cancel();
    });
}

void MainAppWindow::installFullscreenObserver() {
    if (fullscreenObserverInstalled_ || !QCoreApplication::instance()) return;
    fullscreenObserverInstalled_ = true;
    QCoreApplication::instance()->installEventFilter(this);
}

// Sees the events of every object in the application, so it sorts out the rest by type first and
// returns false on every path to let the event go on.
bool MainAppWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::WindowStateChange || !watched->isWidgetType()) return false;
    auto *window = static_cast<QWidget *>(watched);
    if (!window->isWindow() || !(window->windowState() & Qt::WindowFullScreen)) return false;
    // Only the step into full screen counts: maximized to full screen is recorded, while a change
    // made with full screen already on keeps the earlier size.
    if (static_cast<QWindowStateChangeEvent *>(event)->oldState() & Qt::WindowFullScreen) return false;
    QScreen *screen = window->screen();
    if (!screen) return false;
    const QSizeF size = screen->availableGeometry().size();
    // Asked before the assignment, which would create the entry; this way each window gets one
    // destroyed connection however often it enters full screen.
    const bool known = fullscreenWorkAreaSizes_.count(window) > 0;
    fullscreenWorkAreaSizes_[window] = size;
    if (!known) {
        // The entry goes with its window.
        connect(window, &QObject::destroyed, this, [this, window] { fullscreenWorkAreaSizes_.erase(window); });
    }
    return false;
}

} // namespace velmora::host
