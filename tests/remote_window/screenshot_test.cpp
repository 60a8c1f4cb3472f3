// A screenshot of the peer in a real remote window: an error of the core is
// only shown, and the question that follows a taken picture saves it as a
// PNG file of the display's size, copies it or drops it.
#include "remote_window_fixture.h"

#include "common/widgets/dialog_frame.h"
#include "desktop/session/screenshot_dialog.h"
#include "platform/async_util.h"
#include "support/window_lookups.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace velmora::testing {
namespace {

// Plays the screenshot flow through visible widgets: a real page is opened, the core is asked for
// a picture, and the question that follows is answered by clicking its buttons. The outcome is
// read in three places: the actions the simulated core recorded, the clipboard or PNG file, and
// the dialogs still shown. The lookups pass over hidden widgets, so null means that nothing
// suitable is on screen. asked() has to succeed before a button is clicked, because it sets the
// page the later steps use.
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

// The share of sample points where two pictures of a size agree; the peer's
// picture moves a little between the screenshot and the frame shown now.
double sameShare(const QImage &a, const QImage &b) {
    // Besides giving unlike sizes no share, this keeps the loop inside both images, since its
    // bounds come from a alone.
    if (a.size() != b.size()) return 0;
    int same = 0, tried = 0;
    // One point in 49 is compared. A 160 x 100 picture gives 15 rows of 23 points, 345 in all, so
    // a share above 0.8 needs at least 277 equal points.
    for (int y = 1; y < a.height(); y += 7)
        for (int x = 1; x < a.width(); x += 7, ++tried)
            if (a.pixelColor(x, y).rgb() == b.pixelColor(x, y).rgb()) ++same;
    // Two null images have equal sizes and reach this line with tried at 0; they answer 0 instead
    // of dividing 0 by 0.
    return tried ? double(same) / tried : 0;
}

class Screenshots : public RemoteWindowTest {
protected:
    // A live page whose core now holds a picture and asks what to do.
    bool asked(const QString &peer = {}) {
        const QString id = peer.isEmpty() ? a() : peer;
        page_ = livePage(open(id), id);
        if (!page_) return false;
        // The request below goes straight to the core, so the timer is set here by hand. With a
        // long time to run, finding it null later shows that it was taken away.
        page_->ffi().ffiModel().screenshotTimer = makeQtUiClock()->createTimer(true);
        page_->ffi().ffiModel().screenshotTimer->start(30000);
        runDetached(core().sessionTakeScreenshot(page_->ffi().sessionId(), 0), QStringLiteral("screenshot: "));
        return settleUntil([&] { return shownButton(page_, "Copy to clipboard") != nullptr; });
    }
    // Read anew at each call, so a test can poll it. A copy is recorded as "1" and a dropped
    // picture as "2".
    nlohmann::json actions() { return screenOf(page_->ffi().sessionId())["screenshot_actions"]; }

    // Points into an open window; after the windows are closed, asked() must set it again before
    // it is used.
    RemotePage *page_ = nullptr;
};

TEST_F(Screenshots, AnErrorOfTheCoreShowsOnlyTheBox) {
    page_ = livePage(open(a()), a());
    ASSERT_NE(page_, nullptr);
    // The event goes to the session directly, without a request for a picture.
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
    // Checked after the error box has been seen; earlier, a missing question would prove nothing.
    EXPECT_EQ(shownButton(page_, "Copy to clipboard"), nullptr);
    EXPECT_TRUE(actions().empty());
}

TEST_F(Screenshots, CopyOrCancelAnswerTheCoreAndCloseTheQuestion) {
    for (const char *button : {"Copy to clipboard", "Cancel"}) {
        SCOPED_TRACE(button);
        ASSERT_TRUE(asked());
        EXPECT_EQ(page_->ffi().ffiModel().screenshotTimer, nullptr) << "the toolbar offers a screenshot again";
        QTest::mouseClick(shownButton(page_, button), Qt::LeftButton);
        // The answer arrives later than the click, so the list must have its entry before
        // actions()[0] is read.
        ASSERT_TRUE(settleUntil([&] { return actions().size() == 1; }));
        EXPECT_EQ(actions()[0], std::string(button) == "Cancel" ? "2" : "1");
        EXPECT_EQ(shownButton(page_, "Copy to clipboard"), nullptr);
        // The next round opens the same peer, so the windows are closed and the core's session
        // count falls to zero first.
        for (int w : windows_->subWindowIds()) call(w, "onDestroy", QVariant());
        settleUntil([&] { return core().peerGetSessionsCount(a(), 0) == 0; });
    }
}

TEST_F(Screenshots, SaveAsWritesAPngOfTheDisplayOrDropsThePictureWhenCancelled) {
    QTemporaryDir dir;
    // The cancelled round has to come first: both rounds use shot.png, and a file saved earlier
    // would break the check that cancelling leaves none.
    for (const bool choose : {false, true}) {
        SCOPED_TRACE(choose ? "a file chosen" : "cancelled");
        ASSERT_TRUE(asked());
        QTest::mouseClick(shownButton(page_, "Save as..."), Qt::LeftButton);
        QFileDialog *dialog = nullptr;
        ASSERT_TRUE(settleUntil([&] { return (dialog = saveDialog()) != nullptr; }));
        EXPECT_EQ(shownButton(page_, "Copy to clipboard"), nullptr) << "the question went first";
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->nameFilters(), QStringList{"*.png"});
        // With no selection, value(0) is an empty string and the match fails without a crash. Ten
        // digits fit whole seconds such as 1767225600; milliseconds would take thirteen.
        EXPECT_TRUE(QRegularExpression("^screenshot_\\d{10}\\.png$")
                        .match(dialog->selectedFiles().value(0).section('/', -1))
                        .hasMatch())
            << dialog->selectedFiles().value(0).toStdString();
        const QString path = dir.filePath("shot.png");
        if (choose) {
            // This is the object name Qt gives the name field of its own, non-native file dialog.
            auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setText(path);                         // typed as the user would
            // QFileDialog::accept() is protected, so the slot is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept"); // the Save button
            ASSERT_TRUE(settleUntil([&] { return QFile::exists(path); }));
            // A file exists as soon as it is created; the pause leaves time for its bytes before
            // it is loaded.
            settleFor(50);
            QImage png;
            ASSERT_TRUE(png.load(path, "PNG"));
            EXPECT_EQ(png.size(), QSize(160, 100));
            // Unlike copying or cancelling, saving leaves no entry in the core's record.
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

TEST_F(Screenshots, CopyPutsThePictureOnTheDesktopClipboardAndSaysSo) {
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(asked());
    // Older toasts are removed so that the "Copied" found at the end belongs to this click.
    dismissToasts(*page_->window());
    QTest::mouseClick(shownButton(page_, "Copy to clipboard"), Qt::LeftButton);
    // The clipboard and the toast are read below without another wait, so both must be in place
    // once the core has its answer.
    ASSERT_TRUE(settleUntil([&] { return actions().size() == 1; }));
    EXPECT_EQ(actions()[0], "1") << "the core learns the picture was copied";
    const QMimeData *held = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->hasImage());
    const QImage copied = QGuiApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(160, 100)) << "the peer's display";
    EXPECT_GT(sameShare(copied, page_->ffi().imageModel()->image()), 0.8) << "its pixels";
    EXPECT_TRUE(shownToasts(*page_->window()).contains(QStringLiteral("Copied")));
}

TEST_F(Screenshots, SaveAsStartsInPicturesAndWritesACompressedPngOfAFullHdDisplay) {
    // The user's Pictures folder, as the desktop names it (XDG user dirs).
    QTemporaryDir desktop;
    const QString pictures = desktop.filePath("Bilder");
    ASSERT_TRUE(QDir().mkpath(pictures));
    QFile dirs(desktop.filePath("user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_PICTURES_DIR=\"" + pictures.toUtf8() + "\"\n");
    dirs.close();
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", desktop.path().toUtf8());
    // A failed ASSERT returns from the test, and the guard restores the variable on that way out
    // too. An empty old value is treated as unset.
    auto restore = qScopeGuard([config] {
        if (config.isEmpty()) qunsetenv("XDG_CONFIG_HOME");
        else qputenv("XDG_CONFIG_HOME", config);
    });
    // Checks the preparation by itself, so that a wrong folder here is not blamed on the dialog.
    ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), pictures);
    const std::string hd = "rw-shot-hd";
    addSimPeer(simPeer(hd, {{"displays", {{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}}}}));
    const QString id = QString::fromStdString(hd);
    ASSERT_TRUE(asked(id));
    QTest::mouseClick(shownButton(page_, "Save as..."), Qt::LeftButton);
    QFileDialog *dialog = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (dialog = saveDialog()) != nullptr; }));
    // Canonical paths compare equal even when the temporary directory is reached through a
    // symbolic link.
    EXPECT_EQ(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
              QFileInfo(pictures).canonicalFilePath());
    const QString path = QDir(pictures).filePath("hd.png");
    dialog->findChild<QLineEdit *>("fileNameEdit")->setText(path);
    QMetaObject::invokeMethod(dialog, "accept");
    // QFileInfo::size() is 0 both for a missing file and for one still empty, so this waits for
    // the first bytes.
    ASSERT_TRUE(settleUntil([&] { return QFileInfo(path).size() > 0; }));
    settleFor(50);
    QImage png;
    ASSERT_TRUE(png.load(path, "PNG"));
    EXPECT_EQ(png.size(), QSize(1920, 1080));
    // Raw pixels would take 1920 x 1080 x 4 = 8,294,400 bytes; the limit of 1,048,576 is about an
    // eighth of that.
    EXPECT_LT(QFileInfo(path).size(), 1024 * 1024) << "compressed, not 8 MB of raw pixels";
    EXPECT_GT(sameShare(png, page_->ffi().imageModel()->image()), 0.8) << "the display's pixels";
    for (int w : windows_->subWindowIds()) call(w, "onDestroy", QVariant());
    settleUntil([&] { return core().peerGetSessionsCount(id, 0) == 0; });
}

TEST(ScreenshotFileName, IsTheWholeSecondsAsPng) {
    EXPECT_EQ(screenshotFileName(1767225600), "screenshot_1767225600.png");
}

} // namespace
} // namespace velmora::testing
