// Every text key the app or the core's message boxes hand to translate has
// wording in English and Traditional Chinese, and translate answers it in
// the language the "lang" option chooses.
#include "common/ui_services.h"
#include "generated_bridge/velmora_impl.h"
#include "shell/composed_app_instance.h"
#include "support/test_support.h"
#include "wording/wording_support.h"

#include <QTemporaryDir>

#include <set>

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

// A failed ASSERT leaves only this helper, not the test. The file is flushed and closed when f
// goes out of scope, so a scan after the call reads the whole text.
void writeSource(const QString &path, const char *text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// The sample mixes keys with near misses: an unmarked literal, commented-out calls, a function's
// own definition and field names passed to field(), which are not texts.
TEST(SourceKeys, FindsEveryFormOfKeyAndNothingElse) {
    QTemporaryDir dir;
    writeSource(dir.filePath("a.cpp"), R"cpp(
        auto *l = new QLabel(services_.tr(QStringLiteral("direct_key")));
        b->setToolTip(ui.tr(on ? QStringLiteral("Restore") : QStringLiteral("Maximize")));
        row->addWidget(dialogButton(services, QStringLiteral("Button label"), [] { run("not a key"); }));
        msgBox(sid, QStringLiteral("nocancel-error"), QStringLiteral("Box title"), QStringLiteral("box_text"), QString(), dm);
        msgBox(sid, type, field(event, "title"), field(event, "text"), link, dm);
        const QMap<int, QString> titles{{1, textKey("Held in a map")}};
        c.text = QStringLiteral("not marked");
        // tr(QStringLiteral("in_a_comment"))
        /* tr("in_a_block_comment") */
        l->setText(tr(QStringLiteral("new-version-of-{") + name + QStringLiteral("}-tip")));
        l->setText(tr("quoted \"inner\" text"));
        QString DesktopTab::translateText(const QString &key) const { return translate(key); }
    )cpp");
    const SourceKeys found = scanSourceKeys({dir.path()}, appTranslatingCalls(), dir.path());
    // QMap returns its keys sorted and the lists are compared in order, so this list is sorted
    // too, with capitals before small letters.
    const QStringList expected{"Box title", "Button label", "Held in a map", "Maximize",
                               "Restore",   "box_text",     "direct_key",    "quoted \"inner\" text"};
    EXPECT_EQ(found.keys.keys(), expected);
    ASSERT_EQ(found.composed.size(), 1);
    EXPECT_EQ(found.composed.firstKey(), "a.cpp:11");
    EXPECT_TRUE(found.composed.first().contains("new-version-of-{"));
}

// A window's binding to the stand-in core.
struct Binding {
    // Must stay above impl, which is built from a reference to it and has to be destroyed first.
    ComposedAppInstance instance;
    VelmoraImpl impl{instance};
};

// The assertions end only this helper; a test that calls it carries on after a failure.
void setLang(VelmoraImpl &impl, const QString &lang) {
    const auto out = await(impl.mainSetLocalOption(QStringLiteral("lang"), lang));
    ASSERT_TRUE(out.finished);
    ASSERT_FALSE(out.error);
}

// Failure never throws here: an unfinished or failed call gives null, and unreadable text gives a
// discarded value. Neither is an array, so the caller's is_array() check catches both.
nlohmann::json awaitLangs(VelmoraImpl &impl) {
    const auto out = await(impl.mainGetLangs());
    if (!out.finished || out.error || !out.value) return {};
    return nlohmann::json::parse(out.value->toStdString(), nullptr, false);
}

// Keys the source spells in pieces, with the pieces they are made of.
QStringList composedKeys(const SourceKeys &found, VelmoraImpl &impl, QStringList *unknown) {
    // Read from the core, so the keys follow the application's name: with "Foo" the update title
    // becomes "{Foo} Update".
    const QString appName = impl.mainGetAppNameSync();
    // Each first half must equal the argument's source text after simplified(), with every run of
    // whitespace reduced to one space. Renaming a variable in the app's source therefore makes its
    // entry stop matching, and the key is reported as unknown.
    const QList<std::pair<QString, QString>> known{
        {QStringLiteral("QStringLiteral(\"new-version-of-{\") + impl.mainGetAppNameSync() + QStringLiteral(\"}-tip\")"),
         QStringLiteral("new-version-of-{") + appName + QStringLiteral("}-tip")},
        // The in-app update's words name the application.
        {QStringLiteral("QStringLiteral(\"{\") + name + QStringLiteral(\"}-to-update-tip\")"),
         QStringLiteral("{") + appName + QStringLiteral("}-to-update-tip")},
        {QStringLiteral("QStringLiteral(\"{\") + name + QStringLiteral(\"} Update\")"),
         QStringLiteral("{") + appName + QStringLiteral("} Update")},
        // A provider's name in braces: the key with empty braces carries the wording.
        {QStringLiteral("QStringLiteral(\"Continue with {\") + branding.displayName + QStringLiteral(\"}\")"),
         QStringLiteral("Continue with {}")},
        // A display's number in braces.
        {QStringLiteral("QStringLiteral(\"#{\") + QString::number(display + 1) + QStringLiteral(\"} monitor\")"),
         QStringLiteral("#{} monitor")}};
    // "Failed to ...: " followed by a reason is translated piece by piece:
    // the leading piece is the key.
    static const QRegularExpression failure(QStringLiteral("^QStringLiteral\\(\"(Failed[^\"]*): \"\\) \\+ \\w+$"));
    // The pattern accepts one plain identifier after the plus sign. QStringLiteral("Failed to
    // save: ") + reason yields the key "Failed to save", without colon and space; a function call
    // in place of reason does not match.
    QStringList keys;
    for (auto it = found.composed.begin(); it != found.composed.end(); ++it) {
        // The listed spellings are tried before the pattern. What fits neither goes to unknown
        // with its place in the source, so that the test can name it.
        auto match = std::find_if(known.begin(), known.end(), [&](const auto &k) { return k.first == it.value(); });
        const auto failed = failure.match(it.value());
        if (match != known.end()) keys << match->second;
        else if (failed.hasMatch()) keys << failed.captured(1);
        else *unknown << it.key() + ": " + it.value();
    }
    return keys;
}

// Gathers the keys of the app and the core, adds those built from pieces, and looks each one up in
// both tables.
TEST(Wording, EveryKeyTheAppShowsHasWordingInBothLanguages) {
    Binding b;
    const SourceKeys app = appSourceKeys();
    const SourceKeys core = coreSourceKeys();
    // A scan of a wrong or empty directory would find no keys and let the loop below pass without
    // checking anything. These limits stop the test in that case.
    ASSERT_GT(app.keys.size(), 50) << "the scan found too few keys to be reading the app's sources";
    ASSERT_GT(core.keys.size(), 5);
    EXPECT_TRUE(app.keys.contains("desk_tip") && app.keys.contains("setup_server_tip") && app.keys.contains("General"));

    QStringList unknownComposed;
    QMap<QString, QString> keys = app.keys;
    // A key found in both places keeps the core's location, which matters only for the failure
    // message.
    for (auto it = core.keys.begin(); it != core.keys.end(); ++it) keys.insert(it.key(), it.value());
    for (const QString &k : composedKeys(app, b.impl, &unknownComposed)) keys.insert(k, QStringLiteral("(composed)"));
    // An EXPECT, so an unnamed composed key does not hide missing wording among the other keys.
    EXPECT_TRUE(unknownComposed.isEmpty()) << "a key built from pieces; name the keys it can make in this test:\n"
                                           << unknownComposed.join('\n').toStdString();

    const nlohmann::json tables = wordingTables();
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        const QString &key = it.key();
        // Fixed brand texts are exempt from needing an entry in the tables.
        if (isFixedBrandText(key)) continue;
        for (const char *lang : {"en", "zh-tw"}) {
            const QString text = wording(tables, lang, key);
            EXPECT_FALSE(text.isEmpty()) << "no " << lang << " wording for \"" << key.toStdString() << "\" ("
                                         << it.value().toStdString() << ")";
            // Ordinary English text may be its own wording, as "Codec" is in English. A key such
            // as desk_tip must not reach the user unchanged, so for those the wording has to
            // differ.
            if (looksLikeKey(key)) {
                EXPECT_NE(text, key) << lang << " wording of " << key.toStdString();
            }
        }
    }
}

// A member sees the portal's plainer words wherever the core's Traditional
// Chinese table holds the stock texts they replace.
TEST(Wording, TheAppsTranslationShowsThePortalWordingOverTheCoresTable) {
    // The language is set before the UiServices are made, and a new one is made after each change,
    // so the test does not depend on whether an existing object notices the switch.
    Binding b;
    setLang(b.impl, QStringLiteral("zh-tw"));
    const UiServices ui = UiServices::fromCore(b.impl, QStringLiteral("zh_TW"));
    const struct {
        const char *key, *shown;
    } cases[] = {
        {"Control Actions", "遠端操作"},
        {"Insert Ctrl + Alt + Del", "傳送 Ctrl + Alt + Del"},
        {"Restart remote device", "重新啟動遠端電腦"},
        {"Request Elevation", "要求系統管理員權限"},
        {"Send clipboard keystrokes", "用鍵盤輸入剪貼簿文字"},
        {"Reset canvas", "重設畫面位置"},
        {"Good image quality", "畫質優先"},
        {"Optimize reaction time", "速度優先"},
        {"Codec", "影像編碼"},
        {"ScrollEdge", "邊緣捲動"},
        {"Show quality monitor", "顯示連線品質"},
        {"Show displays as individual windows", "每個螢幕各開一個視窗"},
        {"Use all my displays for the remote session", "用我所有的螢幕顯示遠端畫面"},
        {"Lock after session end", "中斷連線後鎖定遠端電腦"},
        {"View Mode", "僅檢視（不操作）"},
        {"Plug out all", "全部移除"},
        {"Map mode", "1:1 對應模式"},
    };
    // A replacement applies only over the stock translation, so a row also fails when the core's
    // table changes that text, even if the portal's wording is untouched.
    for (const auto &c : cases) EXPECT_EQ(ui.tr(QString::fromUtf8(c.key)), QString::fromUtf8(c.shown)) << c.key;
    // In English the keys keep their own wording.
    setLang(b.impl, QStringLiteral("en"));
    // The locale is still zh_TW here: the chosen language has to win over it, and no portal
    // wording may appear in English.
    EXPECT_EQ(UiServices::fromCore(b.impl, QStringLiteral("zh_TW")).tr(QStringLiteral("Codec")), "Codec");
    setLang(b.impl, QString());
}

// An explicit choice beats the locale: "en" under zh_TW gives English. With "default" the locale
// decides, and zh_HK shares the zh-tw table. Simplified Chinese and French have no table, so they
// fall back to English; "zh-cn" does so even under a zh_TW locale.
TEST(Wording, TranslateAnswersInTheLanguageTheLangOptionChooses) {
    Binding b;
    const nlohmann::json tables = wordingTables();
    const struct {
        const char *lang;
        const char *locale;
        const char *table;
    } cases[] = {
        {"", "en_US", "en"},
        {"", "zh_TW", "zh-tw"},
        {"default", "zh_HK", "zh-tw"},
        {"", "zh_CN", "en"},
        {"", "C", "en"},
        {"en", "zh_TW", "en"},
        {"zh-tw", "en_US", "zh-tw"},
        {"zh_TW", "en_US", "zh-tw"},
        {"zh-Hant", "de_DE", "zh-tw"},
        {"zh-cn", "zh_TW", "en"},
        {"fr", "en_US", "en"},
    };
    for (const auto &c : cases) {
        setLang(b.impl, QString::fromUtf8(c.lang));
        const QString locale = QString::fromUtf8(c.locale);
        // Every row checks the whole table, so a single key answered from the wrong language is
        // caught. at() throws if the table named in the row does not exist.
        for (auto it = tables.at(c.table).begin(); it != tables.at(c.table).end(); ++it)
            EXPECT_EQ(b.impl.translate(QString::fromStdString(it.key()), locale),
                      QString::fromStdString(it.value().get<std::string>()))
                << c.lang << " " << c.locale << " " << it.key();
        // An unknown key comes back unchanged, whatever the language.
        EXPECT_EQ(b.impl.translate(QStringLiteral("no_such_key_anywhere"), locale), "no_such_key_anywhere") << c.lang;
    }
    // Resets the option so that the last row's choice is not left behind for what follows.
    setLang(b.impl, QString());

    // The languages offered to the user are the ones with wording.
    const auto offered = awaitLangs(b.impl);
    // Has to stop the test, because the loop below takes each element apart as a pair with the
    // language code first.
    ASSERT_TRUE(offered.is_array());
    std::set<std::string> codes;
    for (const auto &pair : offered) codes.insert(pair.at(0).get<std::string>());
    std::set<std::string> withWording;
    for (auto it = tables.begin(); it != tables.end(); ++it) withWording.insert(it.key());
    // Comparing sets ignores order but checks both directions: a language offered without wording
    // fails, and so does a table that is not offered.
    EXPECT_EQ(codes, withWording);
}

} // namespace
} // namespace velmora::testing
