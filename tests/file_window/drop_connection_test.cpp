// Opening the file transfer of a remote-desktop session for dropped paths,
// from a real remote window through the main window's messages to the
// peer's file-transfer tab: readiness before and after a member grant, the
// grant discarded on every failure, and the drop target around the view.
#include "remote_window/remote_window_fixture.h"

#include "desktop/file_transfer/file_manager_page.h"
#include "desktop/file_transfer/file_manager_tab_page.h"
#include "desktop/screen/desktop_file_transfer_screen.h"
#include "desktop/session/remote_file_drop.h"
#include "models/drop_connection.h"
#include "models/dropped_paths.h"
#include "models/input_model.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <fstream>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Turns the outcome of an awaited call into a text to compare. The null check comes first because
// rethrowing a null exception_ptr is undefined. Other exceptions get the prefix "other: ", so they
// cannot pass for the message of a DropFormatError.
QString failureOf(std::exception_ptr e) {
    if (!e) return QStringLiteral("(no failure)");
    try {
        std::rethrow_exception(e);
    } catch (const DropFormatError &f) {
        return f.message();
    } catch (const std::exception &other) {
        return QStringLiteral("other: ") + QString::fromUtf8(other.what());
    }
}

// Discards of grants since the log was cleared (the log masks the grant itself).
int discards() {
    int n = 0;
    // With the grant masked, the entries can only be counted, not matched to a particular grant. A
    // test that expects an exact number therefore clears the log just before the call it measures.
    for (const auto &c : loggedCalls("main_get_common_sync"))
        if (c.value("key", "") == "brisel-orvo-discard:***") ++n;
    return n;
}

} // namespace

// Adds a real file on disk and member sessions to the remote window fixture. Member sessions need
// grants from the core, which the helpers below request with JSON messages behind a common prefix;
// all of them use the generation "g".
class DropConnectionTest : public RemoteWindowTest {
protected:
    void SetUp() override {
        RemoteWindowTest::SetUp();
        file_ = dir_.path() + QStringLiteral("/dropped.txt");
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before a test uses the path.
        std::ofstream(file_.toStdString()) << "dropped";
    }
    // Null while the window has no file-transfer tab page yet, so callers poll it before using the
    // result.
    FileManagerTabPage *transferHost(int windowId) { return tabPageOf<DesktopFileTransferScreen>(windowId); }
    // Makes the session a member computer's, as the portal's grant does; answers a fresh grant.
    QString memberGrant(FFI &session) {
        const std::string sid = session.sessionId().toString(QUuid::WithoutBraces).toStdString();
        // Naming the session in the request ties the grant to one that is already open. The grant
        // in openAsMember names none, because its session does not exist yet.
        return core().mainGetCommonSync(
            QStringLiteral("brisel-orvo:") +
            QString::fromStdString(
                nlohmann::json(
                    {{"op", "grant"}, {"generation", "g"}, {"id", peerA_}, {"computer", 1}, {"session", sid}})
                    .dump()));
    }
    // A member computer's session: opened with a launch token the bridge granted.
    // Answers the live page, wherever the member's session opened (a tab of the
    // main window's member workspace, or a remote window).
    RemotePage *openAsMember(const QString &peer) {
        // This sign-in owns the member sessions from now on.
        core().mainGetCommonSync(QStringLiteral("brisel-orvo:") +
                                 QString::fromStdString(nlohmann::json({{"op", "owner"}, {"generation", "g"}}).dump()));
        // Requested after the owner message and with the same generation. The answer is a launch
        // token, which openSession then takes in place of a password.
        const QString token = core().mainGetCommonSync(
            QStringLiteral("brisel-orvo:") +
            QString::fromStdString(
                nlohmann::json({{"op", "grant"}, {"generation", "g"}, {"id", peer.toStdString()}, {"computer", 1}})
                    .dump()));
        EXPECT_TRUE(token.startsWith(QStringLiteral("orvo-launch:"))) << token.toStdString();
        auto r = await(main_->multiWindowManager().openSession({.id = peer, .password = token}));
        EXPECT_TRUE(r.finished);
        EXPECT_FALSE(r.error);
        RemotePage *page = nullptr;
        settleUntil([&] {
            // Cleared on each pass, so a page found earlier and closed since is not kept as a
            // stale pointer.
            page = nullptr;
            QList<QWidget *> tops = QApplication::topLevelWidgets();
            for (QWidget *top : tops)
                for (RemotePage *p : top->findChildren<RemotePage *>())
                    if (p->ffi().id() == peer) page = p;
            // Finding the page is not enough: the session has to have its first image before a
            // test changes its permissions or drops files on it.
            return page && page->ffi().imageModel()->hasImage() && !page->ffi().ffiModel().waitingForImage();
        });
        // Can be null when the wait runs out, so callers assert on it.
        return page;
    }
    QTemporaryDir dir_;
    QString file_;
};

TEST_F(DropConnectionTest, ASessionThatMayNotTransferRefusesBeforeAnyPathIsRead) {
    const int w = open(a());
    RemotePage *page = livePage(w, a());
    ASSERT_TRUE(page);
    FFI &ffi = page->ffi();
    // The session is ready before anything is changed, so each refusal below comes from the one
    // flag that was switched.
    EXPECT_TRUE(readyForFileDrop(ffi));
    const QString refused = QStringLiteral("目前無法傳檔，請確認連線及檔案傳輸權限。");
    // A relative path would fail the reading; the refusal comes first.
    const QStringList paths{QStringLiteral("relative")};
    ffi.ffiModel().viewOnly = true;
    EXPECT_EQ(failureOf(await(openDroppedFileTransfer(ffi, paths, true)).error), refused);
    // Put back before the file permission is taken away, so that the second refusal cannot be owed
    // to view-only mode.
    ffi.ffiModel().viewOnly = false;
    ffi.ffiModel().permissions()[QStringLiteral("file")] = false;
    EXPECT_EQ(failureOf(await(openDroppedFileTransfer(ffi, paths, true)).error), refused);
    ffi.ffiModel().permissions()[QStringLiteral("file")] = true;
    // With both flags restored the same relative path gets further and fails in the reading of
    // paths. The different message shows that the refusals above came before that step.
    EXPECT_EQ(failureOf(await(openDroppedFileTransfer(ffi, paths, true)).error),
              QStringLiteral("請拖入已儲存的本機檔案。"));
    // This is no member session: three failed drops leave no grant to give back.
    EXPECT_EQ(discards(), 0);
}

TEST_F(DropConnectionTest, ADockedDropOpensAHiddenTabWithThePathsAndTheToolbarEntryAWindow) {
    const int w = open(a());
    RemotePage *page = livePage(w, a());
    ASSERT_TRUE(page);
    // The file is passed twice and expected once in the tab, so duplicates are removed on the way.
    auto docked = await(openDroppedFileTransfer(page->ffi(), {file_, file_}, true));
    ASSERT_TRUE(docked.finished);
    ASSERT_FALSE(docked.error) << failureOf(docked.error).toStdString();
    // Two layers of optional: the outer one says the task gave a result, the inner one whether
    // that result holds a window id. A docked opening gives an id, the toolbar's opening below
    // does not.
    ASSERT_TRUE(docked.value && docked.value->has_value());
    const int ft = **docked.value;
    // The window id can arrive before the peer's tab is built, so the test waits for the page
    // itself.
    ASSERT_TRUE(settleUntil([&] { return transferHost(ft) && !transferHost(ft)->pages(a()).isEmpty(); }));
    FileManagerPage *tab = transferHost(ft)->pages(a()).front();
    EXPECT_TRUE(tab->dock().docked());
    EXPECT_EQ(tab->droppedFiles(), QStringList{file_});
    // Leaves time for a late show; checked at once, the window could be hidden merely because
    // nothing had happened yet.
    settleFor(50);
    EXPECT_FALSE(windows_->window(ft)->isVisible());
    // The remote view let go of the pointer and keys.
    EXPECT_FALSE(page->ffi().inputModel().pointerInside);

    // The toolbar's entry: no paths, not docked: the peer's tab in its window.
    auto plain = await(openDroppedFileTransfer(page->ffi(), {}, false));
    ASSERT_TRUE(plain.finished && !plain.error) << failureOf(plain.error).toStdString();
    EXPECT_FALSE(plain.value->has_value());
    EXPECT_TRUE(settleUntil([&] { return windows_->window(ft)->isVisible(); }));
    // The tab pointer is the one from the docked drop: the toolbar's entry takes that tab out of
    // the dock and shows its window instead of opening a second one.
    EXPECT_FALSE(tab->dock().docked());
}

TEST_F(DropConnectionTest, MemberGrantsAreUsedOnceOrDiscarded) {
    RemotePage *page = openAsMember(a());
    ASSERT_TRUE(page);
    FFI &ffi = page->ffi();

    // The main window grants nothing without a signed-in member: no window opens.
    memberGrant(ffi);
    velmora_sim_clear_operation_log();
    EXPECT_EQ(failureOf(await(openDroppedFileTransfer(ffi, {file_}, true)).error),
              QStringLiteral("ORVO 授權已失效，請回到首頁確認登入及租約後重試。"));

    // A main window that grants, with the answers the dock may get back.
    QString grant;
    QVariant openReply;
    bool closeDuringGrant = false;
    // Takes the place of the main window, which is window 0. A member's drop sends it two messages
    // in turn: one to authorize, answered with a fresh grant, and one to open, answered with what
    // the current case prescribes.
    windows_->setMethodHandler(0, [&](const QString &method, const QVariant &, int) -> QCoro::Task<QVariant> {
        if (method == QLatin1String("brisel_authorize_file_drop")) {
            grant = memberGrant(ffi);
            // Takes the permission away while the drop is still waiting for its grant. The session
            // was ready at the start, so this is noticed only if readiness is checked again after
            // the answer.
            if (closeDuringGrant) ffi.ffiModel().permissions()[QStringLiteral("file")] = false;
            co_return QVariant(grant);
        }
        if (method == QLatin1String("brisel_open_file_drop")) co_return openReply;
        co_return QVariant();
    });
    // An opening counts only with a usable window id. True is refused although a QVariant would
    // convert it to 1, and so are -1 and an empty reply. In the last case the reply 3 would do,
    // but the permission is gone by then, so the message speaks of the ended connection.
    const struct {
        QVariant reply;
        bool closeDuringGrant;
        const char *message;
    } cases[] = {{QVariant(true), false, "無法開啟傳檔面板"},
                 {QVariant(-1), false, "無法開啟傳檔面板"},
                 {QVariant(), false, "無法開啟傳檔面板"},
                 {QVariant(3), true, "遠端連線已結束，請重新連線後傳檔。"}};
    for (const auto &c : cases) {
        openReply = c.reply;
        closeDuringGrant = c.closeDuringGrant;
        velmora_sim_clear_operation_log();
        EXPECT_EQ(failureOf(await(openDroppedFileTransfer(ffi, {file_}, true)).error), QString::fromUtf8(c.message));
        // Exactly one: the unused grant is given back, and not twice.
        EXPECT_EQ(discards(), 1) << c.message;
        // The last case switches this off; restoring it keeps the rounds independent of their
        // order.
        ffi.ffiModel().permissions()[QStringLiteral("file")] = true;
    }
    openReply = QVariant(7);
    closeDuringGrant = false;
    velmora_sim_clear_operation_log();
    auto used = await(openDroppedFileTransfer(ffi, {file_}, true));
    ASSERT_FALSE(used.error) << failureOf(used.error).toStdString();
    EXPECT_EQ(*used.value, std::optional<int>(7));
    // A grant that went into a successful opening is spent, so it must not be discarded as well.
    EXPECT_EQ(discards(), 0);
}

TEST_F(DropConnectionTest, TheDropTargetShowsWhatHappensAndWhyAnOpenFailed) {
    auto *view = new QLabel(QStringLiteral("remote view"));
    QStringList got;
    std::optional<QString> failWith;
    bool other = false;
    // Stands in for the opening of the transfer. It records the paths first and then fails in one
    // of two ways, so a test can tell whether it was reached and how each kind of error is shown.
    RemoteFileDrop target(view, [&](QStringList paths) -> QCoro::Task<void> {
        got = paths;
        if (failWith) throw DropFormatError(*failWith);
        if (other) throw std::runtime_error("window gone");
        co_return;
    });
    target.resize(400, 300);
    // The target has to be shown, since a child of a hidden widget never reports itself visible
    // and the check of the error card would fail.
    target.show();

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file_)});
    // Sent straight to the target without a real drag; the event only points to the mime data,
    // which has to outlive it.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &enter);
    EXPECT_TRUE(target.hovering());
    EXPECT_EQ(target.coverText(), QStringLiteral("放開以傳送檔案到這台電腦"));
    // The cover lies over the view and must let mouse events through to what is below it.
    EXPECT_TRUE(target.coverLayer()->testAttribute(Qt::WA_TransparentForMouseEvents));
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&target, &leave);
    EXPECT_FALSE(target.hovering());
    EXPECT_EQ(target.coverText(), QString());

    // Duplicates reach the opener once. An empty list, or one empty path beside a good one,
    // refuses the whole drop. A DropFormatError shows its own message, while any other exception
    // gets a general text, so "window gone" never reaches the user.
    const struct {
        QStringList items;
        std::optional<QString> fail;
        bool other;
        const char *error;
    } cases[] = {
        {{file_, file_}, std::nullopt, false, ""},
        {{}, std::nullopt, false, "請先將檔案存到本機，再拖入遠端視窗。"},
        {{file_, QString()}, std::nullopt, false, "請先將檔案存到本機，再拖入遠端視窗。"},
        {{file_}, QStringLiteral("沒有可傳送的檔案。"), false, "沒有可傳送的檔案。"},
        {{file_}, std::nullopt, true, "無法開啟傳檔，請確認連線、ORVO 登入與檔案傳輸權限後重試。"},
    };
    for (const auto &c : cases) {
        got.clear();
        failWith = c.fail;
        other = c.other;
        awaitDone(target.drop(c.items));
        // The opening state ends after a failure too, not just after success.
        EXPECT_FALSE(target.opening());
        const QString expected = QString::fromUtf8(c.error);
        EXPECT_EQ(target.error().value_or(QString()), expected);
        EXPECT_EQ(target.errorCard()->isVisible(), !expected.isEmpty());
        if (expected.isEmpty()) {
            EXPECT_EQ(got, QStringList{file_});
        }
    }
    // The card's close button clears the error; a disabled target takes nothing.
    QTest::mouseClick(target.errorCard()->findChild<QPushButton *>(), Qt::LeftButton);
    EXPECT_FALSE(target.error());
    target.setEnabledForDrops(false);
    got.clear();
    awaitDone(target.drop({file_}));
    // The recorded paths stay empty, so a disabled target does not even call the opener.
    EXPECT_TRUE(got.isEmpty());
}
