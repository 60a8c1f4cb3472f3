// The support-code button: what it shows, and what the user is told after
// pressing it, through the real clipboard.
#include "desktop/widgets/orvo_support_code.h"

#include "support/test_support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace velmora {
namespace {

using testing::spin;

// Presses the support-code button and reads the notices its window then shows. A press starts the
// copy and spin() lets the event loop finish it, so whatever a test does between the two happens
// before the outcome is reported. Notices are found as descendants named "toast", which leaves out
// the widget that is searched itself.
QStringList toastTexts(QWidget *window) {
    QStringList out;
    for (auto *t : window->findChildren<QWidget *>(QStringLiteral("toast"))) out << t->property("text").toString();
    return out;
}

// The window owns the button through its layout, so button is a plain pointer that a test may
// delete early. The exposure check is an EXPECT because fatal assertions cannot be used in a
// constructor.
struct Shown {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    SupportCodeButton *button;
    explicit Shown(const QString &code) {
        auto *layout = new QVBoxLayout(window.get());
        button = new SupportCodeButton(code);
        layout->addWidget(button);
        window->resize(320, 120);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
};

TEST(SupportCodeButtonTest, ShowsTheCodeAsPlainText) {
    // The second code holds markup and an entity; both must come back character for character.
    for (const QString &code : {QStringLiteral("TRW-CONNECT"), QStringLiteral("TRW-ORVO-<b>503</b>&amp;")}) {
        Shown s(code);
        EXPECT_EQ(s.button->text(), QStringLiteral("客服代碼：") + code);
        EXPECT_FALSE(s.button->icon().isNull()) << "a copy icon";
    }
}

TEST(SupportCodeButtonTest, PressingCopiesTheCodeAndSaysSo) {
    // The clipboard outlives a single test, so a known text is put there first and a code left by
    // another test cannot pass for this copy.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    Shown s(QStringLiteral("TRW-CONNECT"));
    QTest::mouseClick(s.button, Qt::LeftButton);
    spin();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("TRW-CONNECT"));
    EXPECT_EQ(toastTexts(s.window.get()), QStringList{QStringLiteral("已複製客服代碼")});
}

TEST(SupportCodeButtonTest, AClipboardThatDidNotTakeTheCodeSaysHowToGoOn) {
    Shown s(QStringLiteral("TRW-ORVO-503"));
    QTest::mouseClick(s.button, Qt::LeftButton);
    // Another program takes the clipboard before the write went through.
    QGuiApplication::clipboard()->setText(QStringLiteral("someone else's"));
    spin();
    EXPECT_EQ(toastTexts(s.window.get()), QStringList{QStringLiteral("複製失敗，可直接告知客服此代碼")});
}

TEST(SupportCodeButtonTest, NothingIsShownWhenTheButtonLeftTheScreenOrHasNoWindow) {
    {
        Shown s(QStringLiteral("TRW-CONNECT"));
        QTest::mouseClick(s.button, Qt::LeftButton);
        // The completion must cope with a button that no longer exists, while its window is still
        // there to be searched.
        delete s.button; // the panel went away before the write completed
        spin();
        EXPECT_TRUE(toastTexts(s.window.get()).isEmpty());
    }
    {
        Shown s(QStringLiteral("TRW-CONNECT"));
        QTest::mouseClick(s.button, Qt::LeftButton);
        // Here the button still exists but is hidden, which must silence the notice just the same.
        s.button->hide();
        spin();
        EXPECT_TRUE(toastTexts(s.window.get()).isEmpty());
    }
    {
        // The button is its own top-level window here. The copy still takes place, just without a
        // notice.
        SupportCodeButton alone(QStringLiteral("TRW-CONNECT"));
        alone.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&alone));
        QTest::mouseClick(&alone, Qt::LeftButton);
        spin();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("TRW-CONNECT"));
        EXPECT_TRUE(toastTexts(&alone).isEmpty()) << "no window above the button to show a notice in";
    }
}

} // namespace
} // namespace velmora
