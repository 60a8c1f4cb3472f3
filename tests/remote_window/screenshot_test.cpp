// A screenshot of the peer in a real remote window: an error of the core is
// only shown, and the question that follows a taken picture saves it as a
// PNG file of the display's size, copies it or drops it.
#include "remote_window_fixture.h"

#include "common/widgets/dialog_frame.h"
#include "desktop/session/screenshot_dialog.h"
#include "platform/async_util.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace velmora::testing {
namespace {

QPushButton *shownButton(QWidget *page, const QString &text) {
    for (auto *d : page->findChildren<CustomAlertDialog *>()) {
        if (!d->isVisible()) continue;
        for (auto *b : d->findChildren<QPushButton *>())
            if (b->text() == text) return b;
    }
    return nullptr;
}

QFileDialog *saveDialog() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible()) return d;
    return nullptr;
}

class Screenshots : public RemoteWindowTest {
protected:
    // A live page whose core now holds a picture and asks what to do.
    bool asked() {
        page_ = livePage(open(a()), a());
        if (!page_) return false;
        page_->ffi().ffiModel().screenshotTimer = makeQtUiClock()->createTimer(true);
        page_->ffi().ffiModel().screenshotTimer->start(30000);
        runDetached(core().sessionTakeScreenshot(page_->ffi().sessionId(), 0), QStringLiteral("screenshot: "));
        return settleUntil([&] { return shownButton(page_, "Copy to clipboard") != nullptr; });
    }
    nlohmann::json actions() { return screenOf(page_->ffi().sessionId())["screenshot_actions"]; }

    RemotePage *page_ = nullptr;
};

TEST_F(Screenshots, AnErrorOfTheCoreShowsOnlyTheBox) {
    page_ = livePage(open(a()), a());
    ASSERT_NE(page_, nullptr);
    ASSERT_TRUE(
        velmora_sim_inject_session_event(page_->ffi().sessionId().toString(QUuid::WithoutBraces).toUtf8().constData(),
                                         R"({"name": "screenshot", "msg": "The display is gone"})"));
    ASSERT_TRUE(settleUntil([&] {
        for (auto *d : page_->findChildren<CustomAlertDialog *>())
            if (d->isVisible() && !d->findChildren<QLabel *>().isEmpty())
                for (auto *l : d->findChildren<QLabel *>())
                    if (l->text() == "The display is gone") return true;
        return false;
    }));
    EXPECT_EQ(shownButton(page_, "Copy to clipboard"), nullptr);
    EXPECT_TRUE(actions().empty());
}

TEST_F(Screenshots, CopyOrCancelAnswerTheCoreAndCloseTheQuestion) {
    for (const char *button : {"Copy to clipboard", "Cancel"}) {
        SCOPED_TRACE(button);
        ASSERT_TRUE(asked());
        EXPECT_EQ(page_->ffi().ffiModel().screenshotTimer, nullptr) << "the toolbar offers a screenshot again";
        QTest::mouseClick(shownButton(page_, button), Qt::LeftButton);
        ASSERT_TRUE(settleUntil([&] { return actions().size() == 1; }));
        EXPECT_EQ(actions()[0], std::string(button) == "Cancel" ? "2" : "1");
        EXPECT_EQ(shownButton(page_, "Copy to clipboard"), nullptr);
        for (int w : windows_->subWindowIds()) call(w, "onDestroy", QVariant());
        settleUntil([&] { return core().peerGetSessionsCount(a(), 0) == 0; });
    }
}

TEST_F(Screenshots, SaveAsWritesAPngOfTheDisplayOrDropsThePictureWhenCancelled) {
    QTemporaryDir dir;
    for (const bool choose : {false, true}) {
        SCOPED_TRACE(choose ? "a file chosen" : "cancelled");
        ASSERT_TRUE(asked());
        QTest::mouseClick(shownButton(page_, "Save as..."), Qt::LeftButton);
        QFileDialog *dialog = nullptr;
        ASSERT_TRUE(settleUntil([&] { return (dialog = saveDialog()) != nullptr; }));
        EXPECT_EQ(shownButton(page_, "Copy to clipboard"), nullptr) << "the question went first";
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->nameFilters(), QStringList{"*.png"});
        EXPECT_TRUE(QRegularExpression("^screenshot_\\d{10}\\.png$")
                        .match(dialog->selectedFiles().value(0).section('/', -1))
                        .hasMatch())
            << dialog->selectedFiles().value(0).toStdString();
        const QString path = dir.filePath("shot.png");
        if (choose) {
            auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setText(path);                         // typed as the user would
            QMetaObject::invokeMethod(dialog, "accept"); // the Save button
            ASSERT_TRUE(settleUntil([&] { return QFile::exists(path); }));
            settleFor(50);
            QImage png;
            ASSERT_TRUE(png.load(path, "PNG"));
            EXPECT_EQ(png.size(), QSize(160, 100));
            EXPECT_TRUE(actions().empty());
        } else {
            dialog->reject();
            ASSERT_TRUE(settleUntil([&] { return actions().size() == 1; }));
            EXPECT_EQ(actions()[0], "2");
            EXPECT_FALSE(QFile::exists(path));
        }
        for (int w : windows_->subWindowIds()) call(w, "onDestroy", QVariant());
        settleUntil([&] { return core().peerGetSessionsCount(a(), 0) == 0; });
    }
}

TEST(ScreenshotFileName, IsTheWholeSecondsAsPng) {
    EXPECT_EQ(screenshotFileName(1767225600), "screenshot_1767225600.png");
}

} // namespace
} // namespace velmora::testing
