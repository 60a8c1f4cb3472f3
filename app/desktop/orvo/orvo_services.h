// Two dialogs of the member dashboard: a computer's remedies (a hardware
// restart, or a connection repair run by the service) with their progress
// and result, and the member web site opened in the browser or on a phone.
#pragma once

#include "orvo/orvo_controller.h"

#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <memory>

namespace velmora {

class OverlayDialogManager;

// One computer's remedies. Starts at most one remedy; once started it stays
// on the progress and result page until closed. A click outside does not
// close it, nor does Escape while a remedy runs.
class OrvoRepairDialog : public std::enable_shared_from_this<OrvoRepairDialog> {
public:
    OrvoRepairDialog(OrvoController &controller, nlohmann::ordered_json row);
    // Shows a new dialog for the row over the window.
    static std::shared_ptr<OrvoRepairDialog> show(OverlayDialogManager &dialogs, OrvoController &controller,
                                                  nlohmann::ordered_json row);

    bool confirming() const { return confirming_; }
    bool busy() const { return busy_; }
    bool started() const { return started_; }
    bool failed() const { return failed_; }
    bool repairMode() const { return repairMode_; }
    const QString &message() const { return message_; }

    void restart();
    void repair();

private:
    QWidget *build(std::function<void()> close);
    void changed();
    // Shows how a remedy ended: the failure's own message, unclear when the
    // failure carries none, else done.
    void finish(std::exception_ptr error, const QString &unclear, const QString &done);
    // Whether the dialog is still on screen for a result that arrives.
    bool shown() const { return !closed_; }

    QPointer<OrvoController> controller_;
    nlohmann::ordered_json row_;
    qint64 computerId_ = 0;
    QString number_;
    bool confirming_ = false;
    bool busy_ = false;
    bool started_ = false;
    bool failed_ = false;
    bool repairMode_ = false;
    bool closed_ = false;
    QString message_;
    std::function<void()> rebuild_;
};

// The member web site: "電腦版" opens it in the browser (the dialog closes
// first), "手機版" shows the phone entry's QR code. A click outside closes it.
class OrvoMemberPortal {
public:
    static void show(OverlayDialogManager &dialogs, QString phoneEntry, std::function<void()> openDesktop);
};

} // namespace velmora
