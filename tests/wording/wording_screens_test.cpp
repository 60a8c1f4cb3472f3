// The main window in each language the stand-in carries: the home page and
// the status line show the wording, never a bare key.
#include "main_window/main_window_fixture.h"
#include "wording/wording_support.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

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
        AppInstance instance;
        VelmoraImpl impl(instance);
        const auto out = await(impl.mainSetLocalOption(QStringLiteral("lang"), lang));
        ASSERT_TRUE(out.finished && !out.error);
    }
    const char *table() const { return *GetParam() ? "zh-tw" : "en"; }
    QString text(const char *key) const { return wording(tables, table(), QString::fromUtf8(key)); }

    // Every text the window shows: labels, buttons, tooltips and hints.
    QStringList shownTexts() const {
        QStringList out;
        for (QWidget *w : main->window().findChildren<QWidget *>()) {
            if (!w->isVisibleTo(&main->window())) continue;
            if (auto *l = qobject_cast<QLabel *>(w)) out << l->text();
            if (auto *b = qobject_cast<QAbstractButton *>(w)) out << b->text();
            if (auto *e = qobject_cast<QLineEdit *>(w)) out << e->placeholderText();
            out << w->toolTip();
        }
        out.removeAll(QString());
        return out;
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

    const QStringList shown = shownTexts();
    const QString tip = text("desk_tip");
    ASSERT_FALSE(tip.isEmpty());
    EXPECT_TRUE(shown.contains(tip)) << tip.toStdString();
    EXPECT_TRUE(shown.contains(text("Your Desktop")));
    EXPECT_TRUE(shown.contains(text("One-time Password")));
    const QString hint = text("setup_server_tip");
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const QString &s) { return s.contains(hint); }))
        << hint.toStdString();

    // No text on the screen is a key as the app wrote it.
    QStringList keys;
    for (const QString &k : appSourceKeys().keys.keys())
        if (looksLikeKey(k)) keys << k;
    for (const QString &s : shown)
        for (const QString &k : keys) EXPECT_FALSE(s.contains(k)) << "\"" << s.toStdString() << "\" shows " << k.toStdString();

    // For the eye: the home page in this language.
    main->window().grab().save(QDir::temp().filePath(QStringLiteral("velmora-home-%1.png").arg(table())));
}

INSTANTIATE_TEST_SUITE_P(Wording, MainWindowInLanguage, ::testing::Values("", "zh-tw"),
                         [](const auto &info) { return std::string(*info.param ? "TraditionalChinese" : "English"); });

} // namespace
} // namespace velmora::testing
