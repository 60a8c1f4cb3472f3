#include "app_delegate.h"

#include "host_updater.h"

#include <QCoreApplication>

namespace velmora::host {

AppDelegate::AppDelegate(TarrowUpdater &updater, void (*openUntitledExport)(), QObject *parent)
    : QObject(parent), updater_(updater), openUntitledExport_(openUntitledExport) {
    quit = [] { QCoreApplication::quit(); };
}

void AppDelegate::applicationDidFinishLaunching() {
    launched_ = true;
    // No menu bar to add an update item to, and no dock to come to the front
    // from: the main window focuses itself when it is shown.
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
