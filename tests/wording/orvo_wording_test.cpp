// The portal's wording over the stock translations, and the member's text
// for a member session that failed to start.
#include "common/orvo_wording.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// The three Codec rows show the rule: the stock translation is replaced, while an untranslated or
// newly worded one is kept. The last two rows cover keys without a replacement; the Chinese text
// used as a key shows that the lookup goes by key, not by translation.
TEST(OrvoWording, ReplacesOnlyTheStockTranslationOfAKnownKey) {
    struct Case {
        QString key, translated, shown;
    } cases[] = {
        {"Codec", "編解碼器", "影像編碼"},
        {"Codec", "Codec", "Codec"},
        {"Codec", "編碼器（新）", "編碼器（新）"},
        {"Control Actions", "控制操作", "遠端操作"},
        {"Insert Ctrl + Alt + Del", "插入 Ctrl + Alt + Del", "傳送 Ctrl + Alt + Del"},
        {"View Mode", "瀏覽模式", "僅檢視（不操作）"},
        {"Map mode", "1:1 傳輸模式", "1:1 對應模式"},
        {"Plug out all", "拔出所有", "全部移除"},
        {"Use all my displays for the remote session", "使用所有的螢幕用於遠端連線", "用我所有的螢幕顯示遠端畫面"},
        {"Settings", "設定", "設定"},
        {"控制操作", "控制操作", "控制操作"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key.toStdString() + " / " + c.translated.toStdString());
        EXPECT_EQ(orvoTranslation(c.key, c.translated), c.shown);
    }
}

// The core's sentence is shown when it is the whole error or follows exactly "Failed to connect,
// ". Without that comma, or with text after the sentence, the generic hint appears, as it does for
// an unrelated or empty error.
TEST(OrvoWording, LaunchErrorsShowTheCoresSentenceOrTheGenericHint) {
    const QString core = QStringLiteral("ORVO authorization expired; please reconnect from My computers");
    struct Case {
        QString error, shown;
    } cases[] = {
        {core, core},
        {QStringLiteral("Failed to connect, ") + core, core},
        {QStringLiteral("Failed to connect ") + core, QStringLiteral("登入或授權已失效，請回到 ORVO 首頁重試。")},
        {core + QStringLiteral(", later"), QStringLiteral("登入或授權已失效，請回到 ORVO 首頁重試。")},
        {QStringLiteral("Peer is unreachable"), QStringLiteral("登入或授權已失效，請回到 ORVO 首頁重試。")},
        {QString(), QStringLiteral("登入或授權已失效，請回到 ORVO 首頁重試。")},
    };
    for (const auto &c : cases) {
        // Names the failing row, since all rows share one EXPECT.
        SCOPED_TRACE(c.error.toStdString());
        EXPECT_EQ(orvoLaunchError(c.error), c.shown);
    }
}

} // namespace
