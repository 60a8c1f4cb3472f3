// The main window in each language the stand-in carries: the home page and
// the status line show the wording, never a bare key.
#include "common/widgets/dialog_fields.h"
#include "main_window/main_window_fixture.h"
#include "shell/composed_app_instance.h"
#include "wording/wording_support.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <set>

namespace velmora::testing {
namespace {

class MainWindowInLanguage : public MainWindowTest, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override {
        setLang(QString::fromUtf8(GetParam()));
        MainWindowTest::SetUp();
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        setLang(QString());
    }
    // Set before the window starts: the window reads its texts as it builds them.
    static void setLang(const QString &lang) {
        ComposedAppInstance instance;
        VelmoraImpl impl(instance);
        const auto out = await(impl.mainSetLocalOption(QStringLiteral("lang"), lang));
        ASSERT_TRUE(out.finished && !out.error);
    }
    const char *table() const { return GetParam(); }
    QString text(const char *key) const { return wording(tables, table(), QString::fromUtf8(key)); }

    // Every text a window shows: labels, buttons, tooltips and hints.
    static QStringList shownTexts(QWidget *window) {
        QStringList out;
        for (QWidget *w : window->findChildren<QWidget *>()) {
            if (!w->isVisibleTo(window)) continue;
            if (auto *l = qobject_cast<QLabel *>(w)) out << l->text();
            if (auto *b = qobject_cast<QAbstractButton *>(w)) out << b->text();
            if (auto *e = qobject_cast<QLineEdit *>(w)) out << e->placeholderText();
            out << w->toolTip();
        }
        out.removeAll(QString());
        return out;
    }

    // No text on the screen is a key as the app wrote it.
    static void expectNoBareKey(const QStringList &shown) {
        QStringList keys;
        for (const QString &k : appSourceKeys().keys.keys())
            if (looksLikeKey(k)) keys << k;
        for (const QString &s : shown)
            for (const QString &k : keys)
                EXPECT_FALSE(s.contains(k)) << "\"" << s.toStdString() << "\" shows " << k.toStdString();
    }

    // Every key the windows asked the core for is one the source check
    // finds, so the check sees the keys of these screens however they travel.
    void expectAskedKeysAreKnown() const {
        const QMap<QString, QString> found = appSourceKeys().keys;
        const QMap<QString, QString> fromCore = coreSourceKeys().keys;
        const QString composedPrefix = QStringLiteral("new-version-of-{");
        std::set<std::string> asked;
        for (const auto &args : loggedCalls("translate")) asked.insert(args.value("name", ""));
        EXPECT_GT(asked.size(), 10u);
        for (const std::string &name : asked) {
            const QString key = QString::fromStdString(name);
            if (isFixedBrandText(key)) continue;
            EXPECT_TRUE(found.contains(key) || fromCore.contains(key) || key.startsWith(composedPrefix))
                << "not found in the sources: " << name;
            EXPECT_FALSE(wording(tables, table(), key).isEmpty()) << "no wording for " << name;
        }
    }

    const nlohmann::json tables = wordingTables();
};

TEST_P(MainWindowInLanguage, HomePageAndStatusLineShowTheWording) {
    main->window().resize(1000, 640);
    runFor(50);
    OnlineStatusLine *line = page->statusLine();
    ASSERT_NE(line, nullptr);
    // A ready service on the public server: the status line shows its hint.
    velmora_sim_script_reply("main_get_connect_status", R"([0, "{\"status_num\":1}"])");
    velmora_sim_script_reply("main_is_using_public_server", "[0, true]");
    ASSERT_FALSE(await(line->updateStatus()).error);
    ASSERT_TRUE(line->publicServerHintShown());
    EXPECT_EQ(line->statusText(), text("Ready"));

    const QStringList shown = shownTexts(&main->window());
    const QString tip = text("desk_tip");
    ASSERT_FALSE(tip.isEmpty());
    EXPECT_TRUE(shown.contains(tip)) << tip.toStdString();
    EXPECT_TRUE(shown.contains(text("Your Desktop")));
    EXPECT_TRUE(shown.contains(text("One-time Password")));
    const QString hint = text("setup_server_tip");
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const QString &s) { return s.contains(hint); }))
        << hint.toStdString();
    expectNoBareKey(shown);
    expectAskedKeysAreKnown();

    // For the eye: the home page in this language.
    main->window().grab().save(QDir::temp().filePath(QStringLiteral("velmora-home-%1.png").arg(table())));
}

TEST_P(MainWindowInLanguage, RemoteWindowPasswordPromptShowsTheWording) {
    const nlohmann::json peer = demoPeer();
    ASSERT_TRUE(peer.is_object() && peer.contains("id"));
    page->idField()->clear();
    page->idField()->setFocus();
    QTest::keyClicks(page->idField(), QString::fromStdString(peer["id"].get<std::string>()));
    QTest::keyClick(page->idField(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return !subWindows().isEmpty() && subWindows()[0]->hasWindow(); }));
    AppInstance *remote = subWindows()[0];
    ASSERT_TRUE(runUntil([&] {
        for (auto *f : remote->window().findChildren<DialogPasswordField *>())
            if (f->isVisible()) return true;
        return false;
    }));
    const QStringList shown = shownTexts(&remote->window());
    for (const char *key : {"Password Required", "Remember password", "OK", "Cancel"})
        EXPECT_TRUE(shown.contains(text(key))) << key << " as " << text(key).toStdString();
    expectNoBareKey(shown);
    expectAskedKeysAreKnown();

    // The translated Cancel answers the prompt (and closes the session's tab).
    QPushButton *cancel = nullptr;
    for (auto *b : remote->window().findChildren<QPushButton *>())
        if (b->isVisible() && b->text() == text("Cancel")) cancel = b;
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] {
        if (subWindows().isEmpty() || !subWindows()[0]->hasWindow()) return true;
        for (auto *f : subWindows()[0]->window().findChildren<DialogPasswordField *>())
            if (f->isVisible()) return false;
        return true;
    }));
}

INSTANTIATE_TEST_SUITE_P(Wording, MainWindowInLanguage, ::testing::Values("en", "zh-tw"), [](const auto &info) {
    return std::string(info.param == std::string("en") ? "English" : "TraditionalChinese");
});

} // namespace
} // namespace velmora::testing
