// The host's start-up and the windows' host channels: the core is started
// before the app's first window exists, then the app library is entered
// with the services that give every window its own channel "app/host".
#pragma once

#include "app_delegate.h"
#include "app_entry.h"
#include "host_channel.h"
#include "host_updater.h"

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace velmora::host {

class HostMethodHandler;
class TarrowGameMouse;

// The core exports the host calls itself.
struct CoreExports {
    void (*coreMain)() = nullptr;
    bool (*updateReady)() = nullptr;
    void (*openUntitled)() = nullptr;
};

// The app library's entry (velmora_app_main).
using AppEntry = std::function<int(int argc, char **argv, VelmoraHostServices *host)>;

// The signed test feed: (origin, public key, current revision, verify the
// archive too) -> the feed's version and whether it is newer.
struct TestFeedAnswer {
    QString version;
    bool newer = false;
};
using TestUpdateFeed =
    std::function<QCoro::Task<TestFeedAnswer>(QString origin, QString publicKey, QString revision, bool verify)>;

class MainAppWindow : public QObject, public VelmoraHostServices {
    Q_OBJECT
public:
    MainAppWindow(CoreExports core, TarrowUpdater &updater, RelativeMouseService &relativeMouse,
                  TarrowGameMouse &gameMouse, QObject *parent = nullptr);
    ~MainAppWindow() override;

    AppDelegate &delegate() { return delegate_; }
    TarrowUpdater &updater() { return updater_; }
    RelativeMouseService &relativeMouse() { return relativeMouse_; }

    // Start-up: binds the updater's test to the core, starts the core,
    // watches windows entering full screen and enters the app. Answers the
    // entry's code.
    int awakeFromNib(int argc, char **argv, const AppEntry &entry);

    // The channel of a window; a window id seen first, or a new widget under
    // a known id, is a new engine that gets a channel of its own.
    HostChannel *channelForWindow(int windowId, QWidget *window) override;
    HostChannel *gameInputChannelForWindow(int windowId, QWidget *window) override;
    // The current channel of a window id, or null.
    HostMethodChannel *channel(int windowId) const;

    // The visible size of the screen a window was on when it last entered
    // full screen.
    std::optional<QSizeF> fullscreenWorkAreaSize(const QWidget *window) const;

    // The build's information dictionary (velmora-info.json): the test
    // feed's origin, public key, revision, platform and authority; empty in
    // a build without them.
    QVariantMap infoDictionary;
    // The signed test feed, on the dictionary's platform and authority.
    TestUpdateFeed testUpdateFeed;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Engine;
    Engine &setMethodHandler(int windowId, QWidget *window);
    Engine &engineFor(int windowId, QWidget *window);
    void installFullscreenObserver();
    void guardSessionLogout();

    CoreExports core_;
    TarrowUpdater &updater_;
    RelativeMouseService &relativeMouse_;
    TarrowGameMouse &gameMouse_;
    AppDelegate delegate_;
    std::vector<std::unique_ptr<Engine>> engines_; // kept: the app may hold a channel longer
    std::map<int, Engine *> current_;
    std::map<const QObject *, QSizeF> fullscreenWorkAreaSizes_;
    bool fullscreenObserverInstalled_ = false;
    bool sessionLogoutGuarded_ = false;
};

} // namespace velmora::host
