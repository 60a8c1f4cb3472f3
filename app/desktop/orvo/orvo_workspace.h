// The member computers of the main window: each granted computer opens as a
// tab beside Home, only the selected one holds the core's current session,
// a change of the signed-in member closes them all, and closing the window
// asks first while any is open. One per main window, kept in its registry.
#pragma once

#include "common/start_args.h"
#include "desktop/tabs/tab_controller.h"
#include "orvo/orvo_controller.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace velmora {

class AppInstance;
class RemotePage;

class OrvoWorkspace : public QObject, public OrvoController::MemberTabs {
    Q_OBJECT
public:
    // Binds the main window's tab controller (once, after the Home tab was
    // added) and becomes where the portal and the window registry open
    // member computers.
    static void attach(AppInstance &app, DesktopTabController &controller);
    // Unbinds it when the tab host goes.
    static void detach(AppInstance &app);
    // The window's workspace; null in any other window.
    static OrvoWorkspace *of(AppInstance &app);

    // Opens or selects the member tab of the request's peer, labelled with
    // label (the peer id when empty); false when nothing is attached or the
    // password is no launch token.
    static bool open(AppInstance &app, const StartArgs &request, const QString &label = {});
    static bool open(AppInstance &app, const QString &peerId, const std::optional<QString> &password) {
        return open(app, StartArgs{.id = peerId, .password = password});
    }
    // Opens or extends the member file-transfer tab ("ft_" + peer id) with
    // dropped files; false when nothing is attached or the password is no
    // launch token. An existing tab keeps its session: the token is dropped.
    static bool openMemberFiles(AppInstance &app, const QString &peerId, const QString &password,
                                const QStringList &paths);
    // Closes every member tab (the signed-in member changed); no dialog.
    static void closeMemberTabs(AppInstance &app);
    // The keys of the remote-desktop tabs, in tab order.
    static QStringList remoteIds(AppInstance &app);
    // True when nothing is attached, there is no tab, or Home is selected.
    static bool homeSelected(AppInstance &app);
    // The main window's close handler: true when the window may close.
    static QCoro::Task<bool> closeWindow(AppInstance &app);

    DesktopTabController *controller() const { return controller_; }

    // ---- OrvoController::MemberTabs ----
    void endMemberWork() override;
    QStringList sessionsAwaitingFirstImage() override;
    void restartComputer(qint64 computerId) override;

private:
    OrvoWorkspace(AppInstance &app, DesktopTabController &controller);
    void selected(const QString &key);
    void removed(const QString &key);
    void count();
    void closeTab(const QString &key);
    QList<RemotePage *> remotePages() const;

    AppInstance &app_;
    QPointer<DesktopTabController> controller_;
};

} // namespace velmora
