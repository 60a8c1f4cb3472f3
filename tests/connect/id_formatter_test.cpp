// Grouping of peer ids for display and typing, and the peer card identity.
#include "common/formatter/id_formatter.h"
#include "common/formatter/peer_identity.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

TEST(FormatId, GroupsDigitsInThreesFromTheRight) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"1", "1"},
        {"123", "123"},
        {"1234", "1 234"},
        {"123456789", "123 456 789"},
        {"1234567890", "1 234 567 890"},
        {"12 34 5678 9", "123 456 789"},  // blanks elsewhere are regrouped
        {"123456789/r", "123 456 789/r"}, // relay suffix kept, no blank before it
        {"123456789\\r", "123 456 789\\r"},
        {"-12345", "-12 345"}, // the sign counts as a character
        {"+12345", "+12 345"},
        {"12a 45", "12a 45"},                             // not a number: unchanged, blanks included
        {"99999999999999999999", "99999999999999999999"}, // beyond 64 bits
        {"", ""},
        {"/r", "/r"},
    };
    for (const auto &c : cases) EXPECT_EQ(formatID(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    EXPECT_EQ(trimID(QStringLiteral(" 1 2 3 ")), QStringLiteral("123"));
}

TEST(FormatId, EditRuleMovesTheCaretWithTheGrouping) {
    // A seventh digit typed at the end of "123 456".
    auto r = formatIdEdit(QStringLiteral("123 456"), QStringLiteral("123 4567"), 8);
    EXPECT_EQ(r.text, QStringLiteral("1 234 567"));
    EXPECT_EQ(r.caret, 9);
    // Selection-only changes pass through.
    r = formatIdEdit(QStringLiteral("123"), QStringLiteral("123"), 1);
    EXPECT_EQ(r.caret, 1);
    r = formatIdEdit(QStringLiteral("1"), QString(), 0);
    EXPECT_TRUE(r.text.isEmpty());
}

TEST(FormatId, TypingIntoAFieldGroupsAsYouType) {
    QLineEdit edit;
    IDTextInputFormatter formatter(&edit);
    IDTextEditingController controller(&edit);
    edit.show();
    QTest::keyClicks(&edit, QStringLiteral("1234567"));
    EXPECT_EQ(edit.text(), QStringLiteral("1 234 567"));
    EXPECT_EQ(edit.cursorPosition(), 9);
    EXPECT_EQ(controller.id(), QStringLiteral("1234567"));
    // Deleting a digit in the middle regroups and keeps the caret after it.
    edit.setCursorPosition(3); // after "1 2"
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), QStringLiteral("134 567"));
    EXPECT_EQ(controller.id(), QStringLiteral("134567"));
    controller.setId(QStringLiteral("987654321"));
    EXPECT_EQ(edit.text(), QStringLiteral("987 654 321"));
}

TEST(PeerIdentity, DisplayNameDetailAndHostLine) {
    auto p = idPeerIdentity(QStringLiteral("   "), false, QStringLiteral("host"), QStringLiteral("123456789"),
                            QString(), QStringLiteral("user"));
    EXPECT_EQ(p.displayName, QStringLiteral("host"));
    EXPECT_EQ(p.formattedId, QStringLiteral("123 456 789"));
    EXPECT_EQ(p.detail, QStringLiteral("123 456 789\nhost\nuser@host"));

    // Hidden user name: the host line equals the display name and is not repeated.
    p = idPeerIdentity(QString(), true, QStringLiteral("host"), QStringLiteral("123"), QString(),
                       QStringLiteral("user"));
    EXPECT_EQ(p.detail, QStringLiteral("123\nhost"));

    p = idPeerIdentity(QStringLiteral(" Alias "), false, QString(), QStringLiteral("1"), QStringLiteral("Managed"),
                       QString());
    EXPECT_EQ(p.displayName, QStringLiteral("Alias"));
    EXPECT_EQ(p.detail, QStringLiteral("1\nAlias"));

    p = idPeerIdentity(QString(), false, QString(), QStringLiteral("1"), QStringLiteral("Managed"),
                       QStringLiteral("u"));
    EXPECT_EQ(p.displayName, QStringLiteral("Managed"));
    EXPECT_EQ(p.detail, QStringLiteral("1\nManaged\nu"));
}

} // namespace
