// The preferred face per language, against the fonts installed here.
#include "platform/language_font.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

const QString kTraditional = QStringLiteral("zh-tw");

TEST(LanguageFontTest, TheFaceFoundCoversTheLanguageAndComesFirst) {
    const QString face = preferredSansFamily(kTraditional);
    if (face.isEmpty()) GTEST_SKIP() << "no face for Traditional Chinese is installed";
    EXPECT_TRUE(QFontDatabase::families(QFontDatabase::TraditionalChinese).contains(face)) << face.toStdString();

    struct Case {
        QStringList base, expected;
    };
    const Case cases[] = {
        {{QStringLiteral("DejaVu Sans")}, {face, QStringLiteral("DejaVu Sans")}},
        {{QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans")},
         {face, QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans")}},
        // Already listed: moved to the front, not listed twice.
        {{QStringLiteral("DejaVu Sans"), face}, {face, QStringLiteral("DejaVu Sans")}},
    };
    for (const Case &c : cases) {
        QFont base;
        base.setFamilies(c.base);
        base.setPixelSize(17);
        base.setWeight(QFont::DemiBold);
        const QFont font = fontForLanguage(base, kTraditional);
        EXPECT_EQ(font.families(), c.expected) << c.base.join(',').toStdString();
        EXPECT_EQ(font.pixelSize(), 17);
        EXPECT_EQ(font.weight(), QFont::DemiBold);
    }
    // Chinese text then takes its letters from that face, Latin letters too.
    const QFont font = fontForLanguage(QApplication::font(), kTraditional);
    EXPECT_EQ(QFontInfo(font).family(), face);
    EXPECT_TRUE(QFontMetrics(font).inFont(QChar(0x9023))); // 連
    EXPECT_TRUE(QFontMetrics(font).inFont(QLatin1Char('A')));
}

TEST(LanguageFontTest, ALanguageNoFaceCoversLeavesTheFontAsItIs) {
    // A private-use tag: no face claims it.
    EXPECT_TRUE(preferredSansFamily(QStringLiteral("qaa")).isEmpty());
    QFont base;
    base.setFamilies({QStringLiteral("DejaVu Sans")});
    EXPECT_EQ(fontForLanguage(base, QStringLiteral("qaa")).families(), base.families());
    // Asked again: the same answer from memory.
    EXPECT_EQ(preferredSansFamily(kTraditional), preferredSansFamily(kTraditional));
}

} // namespace
