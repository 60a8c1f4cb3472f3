// The note dialogs of an audited connection: the one the toolbar opens at
// any time, and the one shown instead of the plain close confirmation (or of
// the error box) when the connection ends, whose note is uploaded to the
// account's API server. Both share one note field.
#pragma once

#include "common/ui_services.h"
#include "models/session_dialog_host.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;

namespace velmora {

class DesktopTabController;
class FFI;

// A multi-line note of at most 256 characters with a counter. Enter adds a
// line where the selection began and never submits the dialog; Esc runs the
// given action; both keys end here, on press and on release.
class NoteTextField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 256;
    NoteTextField(const UiServices &services, const QString &text, std::function<void()> onEscape,
                  QWidget *parent = nullptr);
    QString text() const;
    QPlainTextEdit *editor() const { return edit_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QPlainTextEdit *edit_;
    QLabel *counter_;
    bool focusAsked_ = false;
};

// The end-of-connection dialog; no message: it is for a close. Answers true
// when the user cancelled the close or asked for a reconnect; false also
// when no dialog may be shown.
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(FFI &bundle, std::optional<ConnEndMessage> message);

// The same answer for the session of a tab; false (the close goes on) when
// the tab or its session cannot be found.
QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString key, QPointer<DesktopTabController> controller);

// Asks before closing the session's connection: the note dialog where it may
// appear, else the plain confirmation.
QCoro::Task<void> clientClose(QUuid sessionId, QPointer<FFI> bundle);

// The toolbar's note dialog: the note goes to the core with the session.
void showAuditDialog(FFI &bundle);

} // namespace velmora
