// The host update tile: the settings row of the real General tab and the
// compact icon, over the host channel's client. The host side here answers
// when the test lets it, so the busy state can be seen.
#include "desktop/settings/general_settings_page.h"
#include "desktop/settings/mac_tarrow_update_tile.h"
#include "main_window_fixture.h"
#include "platform/method_channel.h"
#include "platform/platform_channel.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <qcoro/qcorotimer.h>

#include <optional>

namespace velmora::testing {
namespace {

// Drives the update tile, as a row and as an icon, against a scripted host and checks what the
// user sees before, during and after the call. A press runs the AskHost callable, which goes
// through QxPlatformChannel into GatedHost::invokeMethod and waits there on a timer. The test then
// calls answer(), the host throws or returns, and the tile turns that into subtitle text, a dialog
// or nothing. The first test uses the row built by the real General tab instead of this host.
const QString kDefaultSubtitle =
    QStringLiteral("請先結束遠端連線與傳檔。更新視窗會顯示檢查結果，有新版時可選擇下載、安裝並重新啟動。");
const QString kUnavailable = QStringLiteral("目前無法檢查更新，請稍後再試。");
const QString kBusy = QStringLiteral("請先結束遠端連線與傳檔，再檢查更新。");

// A host that answers "installTarrowUpdate" once the gate opens, with an
// error when one is set.
class GatedHost : public HostChannel {
public:
    // Single shot, so the gate is inactive again after each answer and the next call waits anew. A
    // repeating timer left at 0 ms would let later calls straight through.
    GatedHost() { gate.setSingleShot(true); }
    QCoro::Task<QVariant> invokeMethod(const QString &method, const QVariant &) override {
        calls << method;
        // The 60000 ms only keep the call waiting until answer() cuts them short. A gate that is
        // already running is left alone.
        if (!gate.isActive()) gate.start(60000);
        co_await gate; // through its timeout; a private signal awaited as a signal trips UBSan
        // Read after the wait, so a test may set the outcome once the press is under way. An error
        // wins over notImplemented.
        if (error) throw *error;
        if (notImplemented) throw MethodNotImplementedError(method);
        co_return QVariantMap{{QStringLiteral("state"), QStringLiteral("opened")}};
    }
    // Restarting the timer replaces the time left. The waiting call resumes from the event loop,
    // not inside answer(), so tests follow this with runUntil.
    void answer() { gate.start(0); }
    QStringList calls;
    std::optional<MethodCallError> error;
    bool notImplemented = false;
    QTimer gate;
};

struct Host {
    // Must stay above client, which is built from it.
    GatedHost channel;
    QxPlatformChannel client{channel};
    // The callable holds a pointer to this Host, so the tests declare the Host before the tile
    // that uses it.
    MacTarrowUpdateTile::AskHost ask() {
        return [this] { return client.installTarrowUpdate(); };
    }
};

QMessageBox *shownDialog() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) return box;
    return nullptr;
}

class UpdateTileTest : public MainWindowTest {};

TEST_F(UpdateTileTest, TheGeneralTabsRowWithoutAHostHandlerSaysTryLater) {
    auto *general = openSettingsTab<GeneralSettingsPage>(SettingsTabKey::general);
    ASSERT_NE(general, nullptr);
    auto *row = general->content()->findChild<MacTarrowUpdateTile *>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->subtitle()->text(), kDefaultSubtitle);
    EXPECT_EQ(row->button()->text(), QStringLiteral("檢查並更新"));
    QTest::mouseClick(row->button(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !row->busy(); }));
    EXPECT_EQ(row->subtitle()->text(), kUnavailable);
    EXPECT_TRUE(row->button()->isEnabled());
}

TEST_F(UpdateTileTest, TheRowIsBusyWhileTheHostOpensAndShowsItsRefusalUntilTheNextPress) {
    Host host;
    MacTarrowUpdateTile row(false, host.ask());
    row.show();
    QTest::mouseClick(row.button(), Qt::LeftButton);
    EXPECT_TRUE(row.busy());
    EXPECT_EQ(row.button()->text(), QStringLiteral("開啟中…"));
    EXPECT_FALSE(row.button()->isEnabled());
    // A second press meanwhile is ignored.
    row.check();
    host.channel.error = MethodCallError(QStringLiteral("update"), kBusy);
    host.channel.answer();
    ASSERT_TRUE(runUntil([&] { return !row.busy(); }));
    // One entry for two requests: calls grows before the wait, so the second check() never reached
    // the host.
    EXPECT_EQ(host.channel.calls, QStringList{QStringLiteral("installTarrowUpdate")});
    EXPECT_EQ(row.subtitle()->text(), kBusy);
    EXPECT_EQ(row.button()->text(), QStringLiteral("檢查並更新"));
    EXPECT_EQ(shownDialog(), nullptr);

    // Success brings the default text back, without a dialog.
    host.channel.error.reset();
    QTest::mouseClick(row.button(), Qt::LeftButton);
    // The gate is still shut here, so it is the press that clears the old refusal, not the answer.
    EXPECT_EQ(row.subtitle()->text(), kDefaultSubtitle);
    host.channel.answer();
    ASSERT_TRUE(runUntil([&] { return !row.busy(); }));
    EXPECT_EQ(row.subtitle()->text(), kDefaultSubtitle);
    EXPECT_FALSE(row.message().has_value());
    EXPECT_EQ(shownDialog(), nullptr);
}

TEST_F(UpdateTileTest, TheIconShowsAFailureInADialogAndKeepsNothingOnScreen) {
    struct Case {
        const char *name;
        std::optional<MethodCallError> error;
        bool notImplemented;
        // The text expected in the dialog; empty means that no dialog may appear.
        QString shown;
    };
    const std::vector<Case> cases = {
        {"host refuses", MethodCallError(QStringLiteral("update"), kBusy), false, kBusy},
        {"host refuses without text", MethodCallError(QStringLiteral("update"), QString()), false, kUnavailable},
        {"no handler", std::nullopt, true, kUnavailable},
        {"opened", std::nullopt, false, QString()},
    };
    for (const Case &c : cases) {
        Host host;
        host.channel.error = c.error;
        host.channel.notImplemented = c.notImplemented;
        QWidget window;
        auto *icon = new MacTarrowUpdateTile(true, host.ask(), &window);
        window.show();
        EXPECT_EQ(icon->iconButton()->toolTip(), QStringLiteral("檢查 Mac Tarrow 更新")) << c.name;
        QTest::mouseClick(icon->iconButton(), Qt::LeftButton);
        EXPECT_FALSE(icon->iconButton()->isEnabled()) << c.name;
        host.channel.answer();
        ASSERT_TRUE(runUntil([&] { return !icon->busy(); })) << c.name;
        // Checked with the dialog still open: the icon is free again once the host has answered,
        // not once the dialog is dismissed.
        EXPECT_TRUE(icon->iconButton()->isEnabled()) << c.name;
        QMessageBox *box = shownDialog();
        if (c.shown.isEmpty()) {
            EXPECT_EQ(box, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(box, nullptr) << c.name;
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Mac Tarrow 更新")) << c.name;
        EXPECT_EQ(box->text(), c.shown) << c.name;
        ASSERT_EQ(box->buttons().size(), 1) << c.name;
        EXPECT_EQ(box->buttons().front()->text(), QStringLiteral("好")) << c.name;
        // Dismissed before the next round, or shownDialog() would find this box in the "opened"
        // case, which expects none.
        box->buttons().front()->click();
        EXPECT_TRUE(runUntil([&] { return shownDialog() == nullptr; })) << c.name;
    }
}

TEST_F(UpdateTileTest, ATileThatLeftTheScreenDuringTheCallShowsNothing) {
    Host host;
    host.channel.error = MethodCallError(QStringLiteral("update"), kBusy);
    auto *window = new QWidget;
    auto *icon = new MacTarrowUpdateTile(true, host.ask(), window);
    window->show();
    icon->check();
    // Takes the icon along while its call still waits in the host.
    delete window;
    host.channel.answer();
    // A fixed time, since no tile is left whose busy() could be polled.
    runFor(50);
    EXPECT_EQ(shownDialog(), nullptr);
}

} // namespace
} // namespace velmora::testing
