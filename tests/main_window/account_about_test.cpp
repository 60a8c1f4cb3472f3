// The Account and About settings tabs: the account card following the
// signed-in user, the About body from the core's build date, and the support
// report built from a small tree of system files.
#include "common/widgets/small_views.h"
#include "desktop/settings/account_settings_page.h"
#include "desktop/settings/desktop_setting_page.h"
#include "desktop/settings/orvo_about.h"
#include "desktop/settings/tarrow_support_info.h"
#include "main_window_fixture.h"
#include "models/user_model.h"
#include "models/window_stores.h"
#include "native/linux_support_facts.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

namespace velmora::testing {
namespace {

using K = SettingsTabKey;

// Creates the parent folders first, since opening a file does not. WriteOnly empties a file that
// already exists, so a case can call this again on a path to replace its content. A failed
// ASSERT_TRUE returns from this helper only; the calling test runs on.
void write(const QString &root, const QString &path, const QByteArray &bytes) {
    const QString full = root + '/' + path;
    QDir().mkpath(QFileInfo(full).path());
    QFile f(full);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A machine's fact files: a tab and a line break in the product name, a CPU
// name longer than a report keeps, 16 GiB of memory.
class SupportFactsTree : public ::testing::Test {
protected:
    // Each call lays out a fresh tree.
    void SetUp() override {
        // Assigning a new directory destroys the previous one, which deletes its tree from disk,
        // so a repeated call leaves no spoiled files behind.
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir->isValid());
        root = dir->path();
        write(root, "sys/class/dmi/id/product_name", "Box\t9000\nPro\n");
        // MemTotal sits between two other lines, so it has to be found by its name. 16777216 kB is
        // 16 × 1024 × 1024 kB, which the report prints as "16.0 GiB".
        write(root, "proc/meminfo", "MemFree:  100 kB\nMemTotal:       16777216 kB\nSwapTotal: 0 kB\n");
        // The second processor has another model name; the report is expected to show the first
        // one, cut from 350 characters to 300.
        write(root, "proc/cpuinfo",
              "processor\t: 0\nmodel name\t: " + QByteArray(350, 'X') + "\nprocessor\t: 1\nmodel name\t: Other\n");
        write(root, "etc/os-release", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    }
    SupportFacts read() { return awaitValue(readLinuxSupportFields(root)); }
    // Returns the text after the label's full-width colon, which is one QChar, hence the size plus
    // 1. Matching the colon too keeps a label from matching a longer one that begins alike. The
    // marker returned for an absent line differs from an empty value.
    static QString line(const QString &report, const QString &name) {
        for (const QString &l : report.split('\n'))
            if (l.startsWith(name + QStringLiteral("："))) return l.mid(name.size() + 1);
        return QStringLiteral("<no line>");
    }

    std::unique_ptr<QTemporaryDir> dir;
    QString root;
};

TEST_F(SupportFactsTree, AllSixFactsMakeACompleteCleanReport) {
    const SupportFacts facts = read();
    EXPECT_EQ(facts.size(), kSupportFactCount);
    const QString report = tarrowSupportReport(false, "2026-01-01", facts, QSize(2880, 1800), "1.4.6-r37", 2.0);
    EXPECT_TRUE(report.startsWith("Brisel 基本診斷資訊\n應用程式：BriselTarrow（Linux 控制端）\n"));
    EXPECT_TRUE(report.endsWith("\n僅含本機基本資訊，不含帳號、密碼、憑證、IP 或連線紀錄；不會自動上傳。"));
    // The title and the closing note are the first and last lines, which leaves 17 lines between
    // them.
    EXPECT_EQ(report.split('\n').size(), 17 + 2);
    EXPECT_EQ(line(report, "版本"), "1.4.6-r37");
    EXPECT_EQ(line(report, "原生建置日期"), "2026-01-01");
    EXPECT_EQ(line(report, "介面建置識別"), "未提供");
    EXPECT_EQ(line(report, "作業系統"), "Debian GNU/Linux 12 (bookworm)");
    // The tab and the inner line break each become a space and the final line break goes; a raw
    // line break here would also split the report's line and upset the count above.
    EXPECT_EQ(line(report, "機型"), "Box 9000 Pro");
    EXPECT_EQ(line(report, "CPU"), QString(300, 'X'));
    EXPECT_EQ(line(report, "實體記憶體"), "16.0 GiB");
    // The size is printed as passed in, not multiplied by the 2.0 scale, which appears only as
    // 200% on its own line.
    EXPECT_EQ(line(report, "目前視窗像素"), "2880 × 1800");
    EXPECT_EQ(line(report, "目前視窗縮放"), "200%");
    EXPECT_EQ(line(report, "介面主題"), "淺色");
    EXPECT_FALSE(line(report, "核心版本").isEmpty());
    EXPECT_NE(line(report, "核心版本"), "未取得");
    EXPECT_TRUE(line(report, "產生時間（UTC）").endsWith('Z'));
    EXPECT_EQ(line(report, "系統資訊讀取"), "完成");
}

TEST_F(SupportFactsTree, AFactThatCannotBeReadIsMissingFromThePartialReport) {
    // `spoil` damages one file of a fresh tree, `fact` is the key that must then be absent, and
    // `line` is the UTF-8 label whose value must read as not obtained.
    struct Case {
        const char *name;
        std::function<void(const QString &)> spoil;
        QString fact;
        const char *line;
    };
    // The "not text" case passes a length of 5 because the bytes contain a NUL, where a plain C
    // string would end after "Box".
    const Case cases[] = {
        {"missing cpuinfo", [](const QString &r) { QFile::remove(r + "/proc/cpuinfo"); }, kFactCpuModel, "CPU"},
        {"not text", [](const QString &r) { write(r, "sys/class/dmi/id/product_name", QByteArray("Box\0\1", 5)); },
         kFactProductName, "機型"},
        {"not UTF-8", [](const QString &r) { write(r, "etc/os-release", "PRETTY_NAME=\"\xff\xfe\"\n"); }, kFactOsName,
         "作業系統"},
        {"a folder in its place",
         [](const QString &r) {
             // The file must go first: mkpath cannot make a folder where a file of that name
             // stands.
             QFile::remove(r + "/proc/meminfo");
             QDir().mkpath(r + "/proc/meminfo");
         },
         kFactMemoryBytes, "實體記憶體"},
        {"a pipe in its place",
         [](const QString &r) {
             // mkfifo fails when the path exists, so the file is removed first. An ordinary
             // blocking open of a pipe without a writer would wait forever, so this case also
             // shows that the read comes to an end.
             QFile::remove(r + "/proc/cpuinfo");
             ASSERT_EQ(::mkfifo(QFile::encodeName(r + "/proc/cpuinfo").constData(), 0600), 0);
         },
         kFactCpuModel, "CPU"},
        {"no memory total", [](const QString &r) { write(r, "proc/meminfo", "MemFree: 1 kB\n"); }, kFactMemoryBytes,
         "實體記憶體"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Lays out an intact tree for each case; without it the damage of earlier cases would add
        // up and more than one fact would be missing.
        SetUp();
        c.spoil(root);
        const SupportFacts facts = read();
        EXPECT_FALSE(facts.contains(c.fact));
        // Exactly one fewer: a file that cannot be read must not cost the other five facts.
        EXPECT_EQ(facts.size(), kSupportFactCount - 1);
        // The build date of two spaces counts as absent, and the first argument selects the dark
        // theme's name.
        const QString report = tarrowSupportReport(true, "  ", facts, QSize(800, 600), "1.4.6-r37", 1.0);
        EXPECT_EQ(line(report, QString::fromUtf8(c.line)), "未取得");
        EXPECT_EQ(line(report, "原生建置日期"), "未取得");
        EXPECT_EQ(line(report, "介面主題"), "深色");
        EXPECT_EQ(line(report, "系統資訊讀取"), "部分資訊無法讀取；其餘資訊仍可使用");
    }
}

// The fact is present in the map here but its value is unusable, which must read the same as a
// missing fact. The line breaks around the expected text make it match the whole line, so no
// number or unit can follow.
TEST(SupportReport, MemoryNeedsAPositiveNumberOfBytes) {
    for (const char *bytes : {"0", "abc", "-5", ""}) {
        const QString report =
            tarrowSupportReport(false, "d", {{kFactMemoryBytes, QString::fromLatin1(bytes)}}, QSize(1, 1), "v", 1.0);
        EXPECT_TRUE(report.contains("\n實體記憶體：未取得\n")) << bytes;
    }
}

class AccountAboutTest : public MainWindowTest {
protected:
    // Clears the names while the main window still exists, because the base TearDown destroys it.
    // The check covers a start that failed before `main` was made.
    void TearDown() override {
        if (main) {
            UserModel &user = main->windowStores().userModel;
            user.userName.set({});
            user.displayName.set({});
        }
        MainWindowTest::TearDown();
    }
    // Searches afresh on every call and gives null when the page has no content or no such child,
    // so it can serve as a wait condition while the card changes.
    template <typename W> W *find(SettingsScrollPage *p, const char *name) {
        return p->content() ? p->content()->findChild<W *>(QString::fromLatin1(name)) : nullptr;
    }
};

TEST_F(AccountAboutTest, AccountCardFollowsTheSignedInUser) {
    SettingsScrollPage *p = openSettingsTab(K::account);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(find<QPushButton>(p, "AccountButton")->text(), "Login");
    EXPECT_EQ(find<QWidget>(p, "AccountUserLine"), nullptr);

    // Signing in while the tab is shown: the sign-out label with the account
    // in brackets and the user line; a blank display name shows the user name.
    UserModel &user = main->windowStores().userModel;
    // The user name is set last because it decides whether the user line exists; the avatar and
    // display name are then already in place when the line appears.
    user.avatar.set("not-an-address");
    user.displayName.set("  ");
    user.userName.set("ann01");
    ASSERT_TRUE(runUntil([&] { return find<QWidget>(p, "AccountUserLine") != nullptr; }));
    EXPECT_EQ(find<QPushButton>(p, "AccountButton")->text(), "Logout (ann01)");
    EXPECT_EQ(find<QLabel>(p, "AccountDisplayName")->text(), "ann01");
    EXPECT_EQ(find<QLabel>(p, "AccountHandle")->text(), "@ann01");
    // An avatar that is no picture address leaves the texts alone.
    auto *avatar = p->content()->findChild<AvatarView *>();
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(avatar->state(), AvatarView::State::fallback);
    EXPECT_EQ(avatar->fallback(), nullptr);
    // With no fallback widget to draw, the avatar may take up next to no width beside the names.
    EXPECT_LE(avatar->width(), 1);

    // Clearing the user name alone signs the card out, although the avatar and display name keep
    // their values.
    user.userName.set({});
    ASSERT_TRUE(runUntil([&] { return find<QWidget>(p, "AccountUserLine") == nullptr; }));
    EXPECT_EQ(find<QPushButton>(p, "AccountButton")->text(), "Login");
}

TEST_F(AccountAboutTest, AboutShowsTheVersionAndTheCoresBuildDate) {
    SettingsScrollPage *p = openSettingsTab(K::about);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(runUntil([&] { return find<OrvoAbout>(p, "OrvoAbout") != nullptr; }));
    const QString date = awaitValue(main->core().mainGetBuildDate());
    EXPECT_EQ(find<QLabel>(p, "AboutBuildDateValue")->text(), date);
    EXPECT_EQ(find<QLabel>(p, "AboutVersionValue")->text(), main->platformFFI().appVersionText + "-r37");

    // The copy button puts the report on the clipboard.
    auto *info = find<TarrowSupportInfo>(p, "TarrowSupportInfo");
    ASSERT_NE(info, nullptr);
    QTest::mouseClick(info->copyButton(), Qt::LeftButton);
    // Checked straight after the click, before events run again: the busy state must be set within
    // the click itself, and the disabled button keeps a second click from starting another report.
    EXPECT_TRUE(info->busy());
    EXPECT_EQ(info->copyButton()->text(), "正在整理資訊…");
    EXPECT_FALSE(info->copyButton()->isEnabled());
    // The clipboard is read only once the work has ended; before that it could still hold older
    // text.
    ASSERT_TRUE(runUntil([&] { return !info->busy(); }, 15000));
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith("Brisel 基本診斷資訊\n"));
    EXPECT_TRUE(copied.contains("\n原生建置日期：" + date + "\n"));
    // This report reads the machine running the test, where some facts may be unreadable, so
    // either message is accepted.
    EXPECT_TRUE(info->message() == "已複製，可直接貼給客服協助排查" ||
                info->message() == "已複製，可貼給客服（部分系統資訊無法讀取）");
    // Ties the two together: the report says the read was complete exactly when the message is the
    // one for a full copy.
    EXPECT_EQ(copied.contains("系統資訊讀取：完成"), info->message() == "已複製，可直接貼給客服協助排查");
}

} // namespace
} // namespace velmora::testing
