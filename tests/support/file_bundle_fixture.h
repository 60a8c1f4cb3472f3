// A file-transfer session bundle of the app against the stand-in's
// simulated peer, as a file-transfer window holds it: both panes with their
// start folders, the session's dialogs drawn into a test window, and the
// helpers that answer those dialogs.
#pragma once

#include "common/widgets/dialog_frame.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/session_notices.h"
#include "models/file_controller.h"
#include "models/file_model.h"
#include "models/model.h"
#include "support/file_transfer_support.h"
#include "support/log_capture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <memory>
#include <vector>

namespace velmora::testing {

inline QString q(const std::string &s) { return QString::fromStdString(s); }
inline QString q(const fs::path &p) { return QString::fromStdString(p.string()); }

// A task started now and watched: the test answers its dialogs meanwhile.
struct Running {
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    std::shared_ptr<std::exception_ptr> error = std::make_shared<std::exception_ptr>();
};
inline Running start(QCoro::Task<void> task) {
    Running r;
    [](QCoro::Task<void> t, Running r) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            *r.error = std::current_exception();
        }
        *r.done = true;
    }(std::move(task), r);
    return r;
}

inline std::shared_ptr<Entry> entryNamed(const FileController &pane, const QString &name) {
    for (const auto &e : pane.directory().entries)
        if (e->name == name) return e;
    return nullptr;
}

inline QStringList namesOf(const FileController &pane) {
    QStringList out;
    for (const auto &e : pane.directory().entries) out.append(e->name);
    return out;
}

class FileBundleTest : public FileTransferTest {
protected:
    void SetUp() override {
        FileTransferTest::SetUp();
        qputenv("VELMORA_LOCAL_HOME", QByteArray::fromStdString(local_.string()));
        log_ = std::make_unique<LogCapture>();
        app_ = std::make_unique<ComposedAppInstance>();
        app_->desktopType = DesktopType::fileTransfer;
        await(app_->platformFFI().init(QStringLiteral("file transfer")));
        window_.resize(800, 600);
        window_.show();
        velmora_sim_clear_operation_log();
    }
    void TearDown() override {
        for (auto &b : bundles_)
            if (!b->id().isEmpty()) await(b->close());
        runFor(30);
        bundles_.clear();
        app_.reset();
        log_.reset();
        qunsetenv("VELMORA_LOCAL_HOME");
        FileTransferTest::TearDown();
    }

    // A file-transfer bundle, started; waits until both panes show their start folders.
    FFI &open(const std::string &peer) {
        bundles_.push_back(std::make_unique<FFI>(*app_));
        FFI &b = *bundles_.back();
        dialogsOf(b).setOverlayState(std::make_shared<OverlayKeyState>(&window_));
        b.start({.id = q(peer), .kind = ConnType::fileTransfer});
        EXPECT_TRUE(runUntil(
            [&] {
                return !b.fileModel().localController.directory().path.isEmpty() &&
                       !b.fileModel().remoteController.directory().path.isEmpty();
            },
            8000));
        return b;
    }
    // A bundle whose local pane shows src and whose remote pane the peer's
    // Desktop, with everything in src sent there (the logs cleared first).
    FFI &sendAllToDesktop(const std::string &peer, const fs::path &src) {
        FFI &b = open(peer);
        FileController &l = local(b), &r = remote(b);
        EXPECT_TRUE(awaitValue(l.openDirectory(q(src))));
        EXPECT_TRUE(awaitValue(r.openDirectory(QStringLiteral("/home/sim/Desktop"))));
        velmora_sim_clear_operation_log();
        log_->clear();
        l.selectedItems().selectAll(l.directory().entries);
        awaitDone(l.sendFiles(l.selectedItems(), r.directoryData()));
        return b;
    }
    FileController &local(FFI &b) { return b.fileModel().localController; }
    FileController &remote(FFI &b) { return b.fileModel().remoteController; }

    // The questions shown now (not the loading box), oldest first.
    std::vector<CustomAlertDialog *> dialogs() {
        std::vector<CustomAlertDialog *> out;
        for (auto *d : window_.findChildren<CustomAlertDialog *>())
            if (d->isVisible() && !d->findChild<QWidget *>(QStringLiteral("loadingBody"))) out.push_back(d);
        return out;
    }
    CustomAlertDialog *waitDialog(int timeoutMs = 5000) {
        runUntil([&] { return !dialogs().empty(); }, timeoutMs);
        auto shown = dialogs();
        return shown.empty() ? nullptr : shown.back();
    }
    static QString titleOf(CustomAlertDialog *d) {
        auto *t = d->findChild<QLabel *>(QStringLiteral("fileDialogTitleText"));
        return t ? t->text() : QString();
    }
    static QString contentOf(CustomAlertDialog *d) {
        auto *t = d->findChild<QLabel *>(QStringLiteral("fileDialogContent"));
        return t ? t->text() : QString();
    }
    static void click(CustomAlertDialog *d, const char *button) {
        auto *b = d->findChild<QPushButton *>(QString::fromLatin1(button));
        ASSERT_TRUE(b) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    static void tick(CustomAlertDialog *d) {
        auto *box = d->findChild<QCheckBox *>(QStringLiteral("fileDialogRemember"));
        ASSERT_TRUE(box);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        ASSERT_TRUE(box->isChecked());
    }
    // Waits for the dialog to go after an answer. Takes a guarded pointer:
    // the dialog may already be deleted by the turns the caller ran.
    bool gone(const QPointer<CustomAlertDialog> &d) {
        return settleUntil([&] { return !d || !d->isVisible(); }, 3000);
    }

    std::unique_ptr<LogCapture> log_;
    std::unique_ptr<ComposedAppInstance> app_;
    std::vector<std::unique_ptr<FFI>> bundles_;
    QWidget window_;
};

} // namespace velmora::testing
