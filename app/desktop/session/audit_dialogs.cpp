/*
 * Asks for a note about a connection and settles whether a close goes ahead. The end-of-connection
 * dialog saves the note and the check box's choice once, and then gives its answer: true means the
 * close was cancelled or a reconnect takes its place, false lets the caller close. A dialog that
 * cannot be shown counts as false, so it does not hold up a close. The note dialog of a running
 * session starts sending the text and closes without waiting. The dialogs share one note field,
 * which handles Enter and Esc itself and keeps the text within a limit.
 */
#include "desktop/session/audit_dialogs.h"

#include "common/option_helpers.h"
#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/live_text.h"
#include "common/widgets/message_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/session/session_dialog_parts.h"
#include "desktop/session_notices.h"
#include "desktop/tabs/tab_controller.h"
#include "generated_bridge/velmora_impl.h"
#include "models/audit_note.h"
#include "models/model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QCheckBox>
#include <QDebug>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <memory>

namespace velmora {
namespace {

using namespace session_dialog_parts;

const QString kAskForNoteKey = QStringLiteral("allow-ask-for-note");
constexpr std::chrono::milliseconds kUploadWait{6000};
constexpr int kFieldHeight = 120;

bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// The editor of the note field: Enter and Esc are the field's own keys, so
// neither reaches the dialog around it.
class NoteEdit : public QPlainTextEdit {
public:
    NoteEdit(std::function<void()> onEscape, QWidget *parent) : QPlainTextEdit(parent), onEscape_(std::move(onEscape)) {
        // textChanged does not say where an edit happened, so its end is noted here for
        // keepWithinLimit(): 3 characters typed at position 10 give 13.
        connect(document(), &QTextDocument::contentsChange, this,
                [this](int position, int, int added) { lastInsertEnd_ = position + added; });
        connect(this, &QPlainTextEdit::textChanged, this, &NoteEdit::keepWithinLimit);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override {
        if (isEnter(event->key())) {
            event->accept();
            // The break goes where the selection began; what is selected stays.
            QTextCursor cursor = textCursor();
            // Read before clearSelection(), which moves the anchor to the cursor. A selection
            // dragged from 8 back to 3 has its anchor at 8, so the break lands there. With the
            // selection still in place, insertText() would replace it.
            const int at = cursor.anchor();
            cursor.clearSelection();
            cursor.setPosition(at);
            cursor.insertText(QStringLiteral("\n"));
            setTextCursor(cursor);
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            // The callback may close the dialog that holds this editor, so nothing touches the
            // editor after it.
            if (onEscape_) onEscape_();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    void keyReleaseEvent(QKeyEvent *event) override {
        // Releases are taken as well; one left unaccepted would travel on to the parent widgets.
        if (isEnter(event->key()) || event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        QPlainTextEdit::keyReleaseEvent(event);
    }

private:
    // Whatever the last edit brought beyond the limit is taken back off its
    // end, so typing, pasting and Enter all stop at the limit alike.
    void keepWithinLimit() {
        const int excess = int(toPlainText().size()) - NoteTextField::kMaxLength;
        // Removing text below fires textChanged again and leads back here; the flag ends that
        // inner call.
        if (excess <= 0 || trimming_) return;
        trimming_ = true;
        QTextCursor cursor(document());
        // With a limit of 100 and 98 characters, pasting 5 at position 10 gives an end of 15 and
        // an excess of 3, so 12 to 15 is removed and the older text behind it stays whole. The
        // lower bound keeps end - excess from going below 0, the upper one keeps it inside the
        // text.
        const int end = std::clamp(lastInsertEnd_, excess, int(toPlainText().size()));
        cursor.setPosition(end - excess);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        setTextCursor(cursor);
        trimming_ = false;
    }

    std::function<void()> onEscape_;
    int lastInsertEnd_ = 0;
    bool trimming_ = false;
};

// What the open end-of-connection dialog holds until it closes.
struct ConnEndState {
    // Starts from the stored option and follows the check box; the save writes it back.
    bool askAgain = false;
    // A fixed option gets no check box and is not written back.
    bool fixed = false;
    // Set by the first save and never reset, so a later button or Esc has no effect while the
    // dialog finishes.
    bool saving = false;
};

// The one save of the dialog: the note (when there is one) to the account
// server, waited for at most 6 s, then the check box's choice.
QCoro::Task<void> saveConnEndNote(QPointer<FFI> bundle, QString note, bool askAgain, bool fixed) {
    if (!bundle) co_return;
    // Watched apart from the session, which may go away during the upload while the option still
    // has to be stored.
    QPointer<AppInstance> app(&bundle->instance());
    if (!note.isEmpty()) {
        // Read before the wait, while the session is known to exist.
        const QString guid = app->core().sessionGetAuditGuid(bundle->sessionId());
        auto upload = updateAuditNoteByGuid(*app, guid, note);
        // A late upload is logged and the code goes on: a server that needs 7 s still lets the
        // option be stored and the dialog close after 6.
        auto wait = awaitWithin(std::move(upload), kUploadWait, QStringLiteral("updateAuditNoteByGuid: "));
        const bool inTime = co_await wait;
        if (!inTime) qDebug().noquote() << "updateAuditNoteByGuid timeout after 6s";
        if (!app) co_return;
    }
    if (!fixed) {
        auto store = mainSetLocalBoolOption(*app, kAskForNoteKey, askAgain);
        co_await store;
    }
}

} // namespace

NoteTextField::NoteTextField(const UiServices &services, const QString &text, std::function<void()> onEscape,
                             QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("noteTextField"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    edit_ = new NoteEdit(std::move(onEscape), this);
    edit_->setObjectName(QStringLiteral("noteEditor"));
    livePlaceholder(services, edit_, QStringLiteral("input note here"));
    edit_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); border-radius: 6px; }"));
    // Tab moves the focus to the next widget instead of being typed into the note.
    edit_->setTabChangesFocus(true);
    const QFontMetrics metrics(edit_->font());
    // Room for five lines, the document's margin above and below, and 4 pixels more: a line
    // spacing of 17 and a margin of 4 give 85 + 8 + 4 = 97.
    edit_->setMinimumHeight(metrics.lineSpacing() * 5 + 2 * int(edit_->document()->documentMargin()) + 4);
    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("noteCounter"));
    counter_->setAlignment(Qt::AlignRight);
    layout->addWidget(edit_, 1);
    layout->addWidget(counter_);
    // this->text() reads the editor; a bare text would be the constructor's parameter.
    auto count = [this] { counter_->setText(QStringLiteral("%1/%2").arg(this->text().size()).arg(kMaxLength)); };
    // Connected after the editor's own limit check, which therefore runs first, so the count ends
    // on the trimmed length.
    connect(edit_, &QPlainTextEdit::textChanged, this, count);
    edit_->setPlainText(text.left(kMaxLength));
    edit_->moveCursor(QTextCursor::End);
    // Sets the counter once by hand, as an empty starting text need not fire textChanged.
    count();
}

QString NoteTextField::text() const { return edit_->toPlainText(); }

void NoteTextField::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Focus is taken on the first show; a later one leaves it where the user has put it.
    if (focusAsked_) return;
    focusAsked_ = true;
    edit_->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(FFI &bundle, std::optional<ConnEndMessage> message) {
    const bool forClose = !message.has_value();
    // No question asked reads as not cancelled, so the caller goes ahead as after OK.
    if (!allowAskForNoteAtEndOfConnection(&bundle, forClose)) co_return false;
    const ConnEndMessage shown = message.value_or(ConnEndMessage{
        QStringLiteral("info"), QStringLiteral("Close"), QStringLiteral("Are you sure to close the connection?")});
    AppInstance &app = bundle.instance();
    auto state = std::make_shared<ConnEndState>();
    state->askAgain = mainGetLocalBoolOptionSync(app, kAskForNoteKey);
    state->fixed = isOptionFixed(app, kAskForNoteKey);
    OverlayDialogManager &dialogs = dialogsOf(bundle);
    // Must come before show(), or it would dismiss this dialog too.
    dialogs.dismissAll();
    const UiServices services = dialogs.services();
    QPointer<FFI> session(&bundle);

    OverlayDialogManager::Builder<bool> builder =
        [services, session, state, shown, forClose](std::function<void()>, OverlayDialogManager::Close<bool> close,
                                                    QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setMinimumWidth(350);
        auto *layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(msgboxContent(services, shown.type, shown.title, shown.text, content));

        // Esc closes with true whether or not Cancel is shown; never while saving.
        auto cancel = [state, close] {
            if (!state->saving) close(true);
        };
        auto *field = new NoteTextField(services, QString(), cancel, content);
        field->setFixedHeight(std::max(kFieldHeight, field->sizeHint().height()));
        layout->addWidget(field);
        if (!state->fixed) {
            auto *ask = denseCheckBox(services.tr(QStringLiteral("note-at-conn-end-tip")), state->askAgain, content);
            ask->setObjectName(QStringLiteral("askForNoteAgain"));
            QFont font = ask->font();
            font.setPixelSize(13);
            ask->setFont(font);
            QObject::connect(ask, &QCheckBox::toggled, ask, [state](bool on) { state->askAgain = on; });
            layout->addWidget(ask);
        }
        auto *progress = new QProgressBar(content);
        progress->setObjectName(QStringLiteral("noteSaving"));
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedHeight(4);
        progress->hide();
        layout->addWidget(progress);

        QPointer<NoteTextField> note(field);
        QPointer<QProgressBar> busy(progress);
        // Filled further down, after saveThen has captured it; the shared vector lets that lambda
        // see buttons added later.
        auto okButtons = std::make_shared<std::vector<QPointer<QPushButton>>>();
        // Saves once, then closes with the answer and runs what follows.
        auto saveThen = [session, state, note, busy, okButtons, close](bool answer, std::function<void()> after) {
            if (state->saving) return;
            state->saving = true;
            if (busy) busy->show();
            for (auto &b : *okButtons)
                if (b) b->setEnabled(false);
            // Captures nothing and takes its data as parameters. A coroutine lambda's captures
            // live in the lambda object, which is gone once this call returns, while parameters
            // are copied into the frame and survive the waits.
            auto run = [](QPointer<FFI> session, QString text, std::shared_ptr<ConnEndState> state,
                          OverlayDialogManager::Close<bool> close, bool answer,
                          std::function<void()> after) -> QCoro::Task<void> {
                // A save that fails never keeps the dialog, nor the close, waiting.
                try {
                    auto save = saveConnEndNote(session, text, state->askAgain, state->fixed);
                    co_await save;
                } catch (const std::exception &e) {
                    qDebug().noquote() << QStringLiteral("Error saving the connection note: ") +
                                              QString::fromUtf8(e.what());
                }
                close(answer);
                // Runs after the answer is given, so a reconnect starts with this dialog already
                // closed and the note's save behind it.
                if (after) after();
            };
            // The text is read now, before any wait, while the field still exists.
            runDetached(run(session, note ? note->text() : QString(), state, close, answer, std::move(after)),
                        QStringLiteral("saving the connection note: "));
        };
        // Makes the follow-up for saveThen; the session is tested when that runs, since it may
        // have gone during the save.
        auto reconnect = [session](bool forceRelay) {
            return [session, forceRelay] {
                if (session) session->ffiModel().reconnect(session->sessionId(), forceRelay);
            };
        };
        // False means not cancelled: the caller goes on to close the connection.
        auto ok = [saveThen] { saveThen(false, {}); };

        std::vector<QWidget *> actions;
        QPushButton *okButton = dialogButton(services, QStringLiteral("OK"), ok);
        okButton->setObjectName(QStringLiteral("noteOk"));
        okButtons->push_back(okButton);
        actions.push_back(okButton);
        // "relay-hint" adds Retry, "relay-hint2" adds Retry and the relay button, and other types
        // add neither. Both answer true, so the caller does not close the connection they are
        // about to restore.
        if (shown.type == QLatin1String("relay-hint") || shown.type == QLatin1String("relay-hint2")) {
            QPushButton *retry = dialogButton(services, QStringLiteral("Retry"),
                                              [saveThen, reconnect] { saveThen(true, reconnect(false)); });
            retry->setObjectName(QStringLiteral("noteRetry"));
            actions.push_back(retry);
        }
        if (shown.type == QLatin1String("relay-hint2")) {
            QPushButton *viaRelay = dialogButton(services, QStringLiteral("Connect via relay"),
                                                 [saveThen, reconnect] { saveThen(true, reconnect(true)); });
            viaRelay->setObjectName(QStringLiteral("noteViaRelay"));
            actions.push_back(viaRelay);
        }
        if (forClose) {
            QPushButton *cancelButton = dialogButton(services, QStringLiteral("Cancel"), cancel, outlinedButton());
            cancelButton->setObjectName(QStringLiteral("noteCancel"));
            okButtons->push_back(cancelButton);
            actions.push_back(cancelButton);
        }
        CustomAlertDialog::Options o;
        o.content = content;
        o.actions = std::move(actions);
        o.maxContentWidth = 350;
        o.onSubmit = ok;
        o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
    };
    auto shownDialog = dialogs.show<bool>(std::move(builder));
    const std::optional<bool> result = co_await shownDialog;
    // A dialog dismissed without an answer counts as not cancelled.
    co_return result.value_or(false);
}

QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString key, QPointer<DesktopTabController> controller) {
    try {
        // The throws in this block lead to the one log below and then to the final false.
        if (!controller) throw std::runtime_error("the tab controller is gone");
        QPointer<FFI> bundle;
        // Kept apart from bundle so that a missing tab and a tab without a session give different
        // messages.
        bool found = false;
        for (const TabInfo &tab : controller->state().tabs) {
            if (tab.key != key) continue;
            found = true;
            // The cast gives null for a page that holds no session as well as for one already
            // destroyed; bundle then stays null.
            if (auto *page = dynamic_cast<SessionBundlePage *>(tab.page.data())) bundle = page->sessionBundle();
            break;
        }
        if (!found) throw std::runtime_error("no tab " + key.toStdString());
        if (!bundle) throw std::runtime_error("the tab " + key.toStdString() + " holds no session");
        auto ask = bundle->instance().sessionDialogs().showConnEndAuditDialogCloseCanceled(*bundle, std::nullopt);
        const bool cancelled = co_await ask;
        co_return cancelled;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to show audit dialog: ") + QString::fromUtf8(e.what());
    }
    // A failure counts as not cancelled, so a dialog that cannot be shown does not keep the tab
    // open.
    co_return false;
}

QCoro::Task<void> clientClose(QUuid sessionId, QPointer<FFI> bundle) {
    Q_UNUSED(sessionId);
    if (!bundle) co_return;
    // The same test is made inside the note dialog; here it picks between that dialog and the
    // plain question below.
    if (allowAskForNoteAtEndOfConnection(bundle.data(), true)) {
        auto ask = showConnEndAuditDialogCloseCanceled(*bundle, std::nullopt);
        const bool cancelled = co_await ask;
        // The session may have ended while the dialog was open, so the pointer is tested again.
        if (!cancelled && bundle) bundle->closeConnection();
        co_return;
    }
    OverlayDialogManager &dialogs = dialogsOf(*bundle);
    const UiServices services = dialogs.services();
    OverlayDialogManager::Builder<bool> builder =
        [services, bundle](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        // The connection is closed here, not from the dialog's result; the wait at the end just
        // keeps this coroutine running until the dialog is done.
        auto ok = [bundle, close] {
            close(true);
            if (bundle) bundle->closeConnection();
        };
        auto cancel = [close] { close(false); };
        return cancelOkDialog(services, nullptr,
                              msgboxContent(services, QStringLiteral("info"), QStringLiteral("Close"),
                                            QStringLiteral("Are you sure to close the connection?")),
                              ok, cancel);
    };
    auto shown = dialogs.show<bool>(std::move(builder));
    co_await shown;
}

void showAuditDialog(FFI &bundle) {
    OverlayDialogManager &dialogs = dialogsOf(bundle);
    const UiServices services = dialogs.services();
    // The note of last time becomes the starting text, so the user edits it rather than starting
    // over.
    const QString lastNote = bundle.instance().core().sessionGetLastAuditNote(bundle.sessionId());
    QPointer<FFI> session(&bundle);
    OverlayDialogManager::Builder<bool> builder = [services, session, lastNote](std::function<void()>,
                                                                                OverlayDialogManager::Close<bool> close,
                                                                                QWidget *) -> QWidget * {
        auto cancel = [close] { close(false); };
        auto *field = new NoteTextField(services, lastNote, cancel);
        field->setFixedSize(250, std::max(kFieldHeight, field->sizeHint().height()));
        QPointer<NoteTextField> note(field);
        // The text is read and the send started before close(), which may take the field away. The
        // send is not awaited, and the dialog closes even when the session is already gone.
        auto ok = [session, note, close] {
            if (session && note)
                runDetached(session->instance().core().sessionSendNote(session->sessionId(), note->text()),
                            QStringLiteral("sending the note: "));
            close(true);
        };
        return cancelOkDialog(services, CustomAlertDialog::titleLabel(services, QStringLiteral("Note")), field, ok,
                              cancel);
    };
    runDetached(dialogs.show<bool>(std::move(builder)), QStringLiteral("note: "));
}

} // namespace velmora
