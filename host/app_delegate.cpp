#include "app_delegate.h"

#include "host_updater.h"

#include <QApplication>
#include <QWidget>

namespace velmora::host {

AppDelegate::AppDelegate(TarrowUpdater &updater, void (*openUntitledExport)(), QObject *parent)
    : QObject(parent), updater_(updater), openUntitledExport_(openUntitledExport) {
    quit = [] { QCoreApplication::quit(); };
}

void AppDelegate::applicationDidFinishLaunching() {
    launched_ = true;
    // The application has no menu bar of its own to add an update item to.
    if (QWidget *w = QApplication::activeWindow()) w->activateWindow();
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    return updater_.allowTermination() ? TerminateReply::terminateNow : TerminateReply::terminateCancel;
}

bool AppDelegate::applicationShouldOpenUntitledFile() {
    if (launched_ && openUntitledExport_) openUntitledExport_();
    return true;
}

bool AppDelegate::terminate(QObject *) {
    if (applicationShouldTerminate() == TerminateReply::terminateCancel) {
        emit terminationCancelled();
        return false;
    }
    if (quit) quit();
    return true;
}

} // namespace velmora::host
