// Puts the viewer preferences of new remote sessions back to the product's
// defaults at one of three nested levels; the widest also lets the member
// portal ask its first-run question and show its tour again.
#pragma once

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace velmora {

class AppInstance;
class OverlayDialogManager;

enum class TarrowResetLevel { display, controls, guide };
QString tarrowResetLevelTitle(TarrowResetLevel level);
QString tarrowResetLevelDetail(TarrowResetLevel level);
// The session defaults a level clears, in the order of work.
std::vector<QString> tarrowResetKeys(TarrowResetLevel level);

struct TarrowResetOperations {
    std::function<QCoro::Task<void>(QString key)> clearUserDefault;
    std::function<QCoro::Task<bool>(QString key)> isFixed;
    std::function<QCoro::Task<void>(QString key, QString value)> setLocalOption;
    // The operations of the core: a build with settings disabled fails the
    // fixed test with "Settings locked" before anything is written.
    static TarrowResetOperations ofCore(AppInstance &app);
};

// Clears each key of the level that is not fixed, one write at a time; the
// first failure ends the work (what was written stays written).
QCoro::Task<void> resetTarrowPreferences(TarrowResetLevel level, TarrowResetOperations ops);

// The dialog: true after a completed reset, false on cancel. A failed reset
// keeps it open with the failure text, for another try.
QCoro::Task<bool> tarrowResetDialog(OverlayDialogManager &dialogs,
                                    std::function<QCoro::Task<void>(TarrowResetLevel)> reset);

// The card of the settings page that opens the dialog and, after a reset,
// shows a short notice on the page.
QWidget *tarrowResetTile(AppInstance &app, QWidget *parent = nullptr);

} // namespace velmora
