/*
 * Asks what to do with a screenshot the core is holding, and carries out the answer.
 * showScreenshotActions() puts up the question; its buttons start the saveAs() or
 * copyToClipboard() coroutine, or drop the picture. The core is told through
 * sessionHandleScreenshot() with a short text: "0:" and a path writes the file, "1" reports the
 * copy and "2" drops the picture. The coroutines hold the session by QPointer and test it after
 * each wait, since it can end while a dialog or a write is pending.
 */
#include "desktop/session/screenshot_dialog.h"

#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/message_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/session/session_dialog_parts.h"
#include "desktop/session_notices.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"
#include "platform/clock.h"

#include <QPushButton>

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <qcoro/qcorosignal.h>

namespace velmora {
namespace {

using namespace session_dialog_parts;

const QString kTitle = QStringLiteral("Take screenshot");
const QString kType = QStringLiteral("custom-nook-nocancel-hasclose");

// For actions whose answer nobody reads. Writing a file goes through a direct, awaited call
// instead, because its error text matters.
void sendAction(FFI &bundle, const QString &action) {
    runDetached(bundle.instance().core().sessionHandleScreenshot(bundle.sessionId(), action),
                QStringLiteral("screenshot action: "));
}

// Asks for a PNG file name; the empty text when none was chosen.
QCoro::Task<QString> askFileName(QWidget *parent, QString suggested) {
    // Qt's own dialog: the same on every desktop, and reachable by tests.
    QPointer<QFileDialog> dialog = new QFileDialog(parent, kTitle);
    dialog->setObjectName(QStringLiteral("screenshotSaveDialog"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Accepts a name that does not exist yet, as a new picture needs.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("*.png"));
    // Completes a name typed without an ending: "desk" comes back as "desk.png".
    dialog->setDefaultSuffix(QStringLiteral("png"));
    dialog->setDirectory(screenshotFolder());
    dialog->selectFile(suggested);
    // open() returns at once, unlike exec(), so no nested event loop runs while the user chooses.
    // The dialog cannot finish before the wait below is set up, as control has not gone back to
    // the event loop.
    dialog->open();
    auto finished = qCoro(dialog.data(), &QFileDialog::finished);
    // Deleted only after the answer arrived: the signal reaches this
    // coroutine a turn later, through the dialog.
    const int result = co_await finished;
    // The parent owns the dialog and may have deleted it during the wait; that counts as no
    // choice.
    if (!dialog) co_return QString();
    // Deletion waits for the event loop, so the next line can still read the chosen file. value(0)
    // gives an empty text if the list is empty.
    dialog->deleteLater();
    co_return result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
}

void showError(FFI &bundle, const QString &error);

// The dots are added after the translation, so the key looked up stays the plain "Save as".
QPushButton *saveButton(const UiServices &services, std::function<void()> action) {
    QPushButton *b = dialogButton(services, QStringLiteral("Save as"), std::move(action), outlinedButton());
    b->setText(services.tr(QStringLiteral("Save as")) + QStringLiteral("..."));
    return b;
}

QCoro::Task<void> saveAs(QPointer<FFI> bundle) {
    // The button dismissed the question just before this. Waiting a turn lets that finish before
    // the file dialog opens.
    co_await nextTurn(bundle.data());
    if (!bundle) co_return;
    AppInstance &app = bundle->instance();
    // Without a window the file dialog simply has no parent.
    QWidget *parent = app.hasWindow() ? &app.window() : nullptr;
    const qint64 now = dialogsOf(*bundle).services().clock->epochMs() / 1000;
    auto asked = askFileName(parent, screenshotFileName(now));
    const QString path = co_await asked;
    if (!bundle) co_return;
    // Cancelling the file dialog drops the picture; the question does not come back.
    if (path.isEmpty()) {
        sendAction(*bundle, QStringLiteral("2"));
        co_return;
    }
    auto saving = bundle->instance().core().sessionHandleScreenshot(bundle->sessionId(), QStringLiteral("0:") + path);
    const QString error = co_await saving;
    // An empty text from the core means the file was written, and then nothing more is shown.
    if (!bundle || error.isEmpty()) co_return;
    showError(*bundle, error);
}

void showError(FFI &bundle, const QString &error) {
    msgBox(bundle.sessionId().toString(QUuid::WithoutBraces), kType + QStringLiteral("-error"), kTitle, error,
           QString(), dialogsOf(bundle));
}

// The core holds the picture: it writes it as a PNG into a folder only
// this user can read, and the picture goes from there onto the desktop's
// clipboard, where Qt offers it as image/png. Then the core is told that
// the picture was copied.
QCoro::Task<void> copyToClipboard(QPointer<FFI> bundle) {
    if (!bundle) co_return;
    // A copy, so the texts can still be translated after the wait below.
    const UiServices services = dialogsOf(*bundle).services();
    QTemporaryDir folder; // removed, with the file, when the copy is done
    QString error;
    QImage picture;
    // Failures from here on are gathered in error and reported at one place further down, so the
    // clipboard is touched only when all steps went well.
    if (!folder.isValid()) {
        error = folder.errorString();
    } else {
        const QString path = folder.filePath(QStringLiteral("screenshot.png"));
        auto writing =
            bundle->instance().core().sessionHandleScreenshot(bundle->sessionId(), QStringLiteral("0:") + path);
        error = co_await writing;
        // Leaving here also destroys folder, which removes whatever was written.
        if (!bundle) co_return;
        // The file is read only if the core reported no error. Loading brings the whole picture
        // into memory, so it no longer depends on the temporary file.
        if (error.isEmpty() && !picture.load(path, "PNG"))
            error = services.tr(QStringLiteral("Failed")) + QStringLiteral(": ") + path;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (error.isEmpty() && !clipboard) error = services.tr(QStringLiteral("Failed"));
    if (!error.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Failed to copy the screenshot: ") + error;
        showError(*bundle, error);
        co_return;
    }
    clipboard->setImage(picture);
    // Sent after the clipboard has the picture, so the core does not hear of a copy that failed
    // earlier.
    sendAction(*bundle, QStringLiteral("1"));
    SessionNotices::of(*bundle).showToast(services.tr(QStringLiteral("Copied")));
}

} // namespace

QString screenshotFolder() {
    // The user's Pictures folder (XDG), or home while it does not exist.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The test for an empty path is needed: QDir takes an empty path as the current directory,
    // which would pass exists().
    return !pictures.isEmpty() && QDir(pictures).exists() ? pictures : QDir::homePath();
}

// Whole seconds, which saveAs() gets by dividing milliseconds: 1700000000123 becomes
// screenshot_1700000000.png. Two pictures within one second get the same suggestion.
QString screenshotFileName(qint64 epochSeconds) { return QStringLiteral("screenshot_%1.png").arg(epochSeconds); }

void showScreenshotActions(FFI &bundle) {
    OverlayDialogManager &dialogs = dialogsOf(bundle);
    const UiServices services = dialogs.services();
    QPointer<FFI> session(&bundle);
    // The builder captures copies of the services and the session pointer, not the references of
    // this call, so it may run after the call returned. Enter is given no action, while Escape
    // shares the one of Cancel.
    OverlayDialogManager::Builder<bool> builder = [=](std::function<void()>, OverlayDialogManager::Close<bool>,
                                                      QWidget *) -> QWidget * {
        auto dismissAll = [session] {
            if (session) dialogsOf(*session).dismissAll();
        };
        // Cancel, and Escape with it: the picture is dropped.
        std::function<void()> drop = [session, dismissAll] {
            if (session) sendAction(*session, QStringLiteral("2"));
            dismissAll();
        };
        // Captures by reference, which is fine because it is only called while the builder runs;
        // the actions passed to it hold their own copies.
        auto button = [&](const QString &label, std::function<void()> action) {
            return dialogButton(services, label, std::move(action), outlinedButton());
        };
        // The picture waits in the core until one of the buttons decides.
        return sessionDialog(nullptr, msgboxContent(services, kType, kTitle, QStringLiteral("screenshot-action-tip")),
                             {saveButton(services,
                                         [session, dismissAll] {
                                             // The question is closed before the work starts, so
                                             // it cannot be answered twice.
                                             dismissAll();
                                             runDetached(saveAs(session), QStringLiteral("saving the screenshot: "));
                                         }),
                              button(QStringLiteral("Copy to clipboard"),
                                     [session, dismissAll] {
                                         dismissAll();
                                         runDetached(copyToClipboard(session),
                                                     QStringLiteral("copying the screenshot: "));
                                     }),
                              button(QStringLiteral("Cancel"), drop)},
                             {}, drop);
    };
    // Has to come before show(), or it would close the new question as well.
    dialogs.dismissAll();
    OverlayDialogManager::ShowOptions options;
    options.tag = QLatin1String(kScreenshotDialogTag);
    runDetached(dialogs.show<bool>(std::move(builder), options), QStringLiteral("screenshot: "));
}

} // namespace velmora
