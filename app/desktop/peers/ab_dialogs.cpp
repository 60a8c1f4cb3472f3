/*
 * Builds the address book's dialogs: adding peers, IDs and tags, editing tags, notes and shared
 * passwords, choosing a tag colour and confirming a deletion. Each public coroutine reads what it
 * needs from the model, hands a build function to showAbDialog and completes when the dialog
 * closes. Inside, the content goes into a column, abFrame adds the buttons, and OK in the dialogs
 * that do model work passes a step to abStepRunner, which lets one run at a time and closes the
 * dialog when the step answers true. The app and the fields are held by guarded pointers, because
 * either can disappear while a step waits.
 */
#include "desktop/peers/ab_dialogs.h"

#include "common/formatter/id_formatter.h"
#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/live_text.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/svg_icon.h"
#include "common/widgets/toast.h"
#include "desktop/peers/address_book_tag.h"
#include "desktop/peers/peer_tool_icons.h"
#include "desktop/widgets/color_picker.h"
#include "desktop/widgets/flow_layout.h"
#include "desktop/window_helpers.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace velmora {

namespace {

const QByteArray kDeleteIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
<path d="M6 19c0 1.1.9 2 2 2h8c1.1 0 2-.9 2-2V7H6v12zM19 4h-3.5l-1-1h-5l-1 1H5v2h14V4z" fill="currentColor"/></svg>)";

// The title line elides itself to the width it gets.
class ElidedLabel : public QLabel {
public:
    // Plain text keeps markup in a title from being interpreted. The minimum width of 1 lets the
    // layout squeeze the label below its text's width, which a QLabel would otherwise refuse. The
    // text itself is first set by resizeEvent; the tooltip carries it uncut.
    explicit ElidedLabel(QString text) : full_(std::move(text)) {
        setTextFormat(Qt::PlainText);
        setMinimumWidth(1);
        setToolTip(full_);
    }
    const QString &fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent *e) override {
        QLabel::resizeEvent(e);
        // Shortened from the full text each time, so a label that grows again gets its words back.
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    }
    // Measured on the full text. Going by the shown, already shortened text, the label would never
    // ask for the room to show it all.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(full_), QLabel::sizeHint().height()}; }

private:
    QString full_;
};

QProgressBar *busyBar(QWidget *parent, const QString &name) {
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(name);
    // An empty range makes Qt draw a moving bar without a percentage, as the length of a step is
    // unknown.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(3);
    bar->hide();
    return bar;
}

// Shown on the app's window rather than in a dialog, so the message outlasts the dialog that
// caused it.
void toast(AppInstance &app, const QString &text, bool error) {
    ToastOptions o;
    o.error = error;
    showToast(&app.window(), globalDialogManager(app).services(), text, o);
}

QWidget *titled(const UiServices &services, const QString &key, const QString &name) {
    auto *label = CustomAlertDialog::titleLabel(services, key);
    label->setObjectName(name);
    return label;
}

using Close = OverlayDialogManager::Close<bool>;

// The content of a dialog: one column, flush with the frame's padding.
QVBoxLayout *abColumn(QWidget *body) {
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    return column;
}

// Shows one dialog of this file on the window's dialog manager and
// completes when it is closed.
QCoro::Task<void> showAbDialog(AppInstance &app, std::function<QWidget *(const UiServices &, Close)> build) {
    OverlayDialogManager &dialogs = globalDialogManager(app);
    OverlayDialogManager::Builder<bool> builder = [services = dialogs.services(), build](std::function<void()>,
                                                                                         Close close, QWidget *) {
        return build(services, close);
    };
    // The bool a dialog closes with is not passed on. A caller that needs a result shares an
    // object with its build function, as tagColorDialog does.
    auto shown = dialogs.show<bool>(std::move(builder));
    co_await shown;
}

// The frame of every dialog of this file: the title, the content, and
// "Cancel" and "OK" (other buttons go between them). Enter runs submit and
// Esc cancel. The buttons are named after the dialog: prefix + "Cancel" and
// prefix + "Ok".
struct AbFrame {
    QString prefix;
    // May stay null: the colour dialog has no title.
    QWidget *title = nullptr;
    QWidget *content = nullptr;
    // Reached by the OK button and by Enter, so it has to check its input itself.
    std::function<void()> submit;
    std::function<void()> cancel;
    // Placed in this order after "Cancel" and before "OK"; the password dialog puts "Remove" here.
    std::vector<QWidget *> between;
    // The dialog grows for an error line under a field.
    bool grows = false;
};

// The callbacks are copied into the buttons and options, so submit and cancel must be set on the
// frame before this call. okOut hands out the OK button for a caller that switches it on and off.
CustomAlertDialog *abFrame(const UiServices &services, AbFrame frame, QPushButton **okOut = nullptr) {
    DialogButtonOptions outlined;
    outlined.isOutline = true;
    auto *cancelButton = dialogButton(services, QStringLiteral("Cancel"), frame.cancel, outlined);
    cancelButton->setObjectName(frame.prefix + QStringLiteral("Cancel"));
    auto *okButton = dialogButton(services, QStringLiteral("OK"), frame.submit);
    okButton->setObjectName(frame.prefix + QStringLiteral("Ok"));
    if (okOut) *okOut = okButton;
    CustomAlertDialog::Options o;
    o.title = frame.title;
    o.content = frame.content;
    o.actions.push_back(cancelButton);
    o.actions.insert(o.actions.end(), frame.between.begin(), frame.between.end());
    o.actions.push_back(okButton);
    o.maxContentWidth = 500;
    o.growsWithContent = frame.grows;
    o.onSubmit = frame.submit;
    o.onCancel = frame.cancel;
    return new CustomAlertDialog(o);
}

// What a dialog's OK runs; the dialog closes when it answers true.
using AbStep = std::function<QCoro::Task<bool>()>;

// Runs a dialog's steps one at a time, with the bar (if any) shown while
// one runs: a second OK meanwhile does not start the work again.
std::function<void(AbStep)> abStepRunner(Close close, QProgressBar *bar, QString what) {
    // Shared by all copies of the returned function. In the password dialog "OK" and "Remove" use
    // the same runner, so pressing one while the other works is ignored.
    auto busy = std::make_shared<bool>(false);
    // The dialog, and the bar with it, may be gone before a step ends. It is null from the start
    // where a dialog has no bar.
    QPointer<QProgressBar> shownBar(bar);
    return [busy, shownBar, close, what](AbStep step) {
        if (*busy) return;
        *busy = true;
        if (shownBar) shownBar->show();
        // Everything the coroutine needs comes in as a parameter and so lives in its frame;
        // captures would end with this lambda, which is gone once the outer function returns.
        // Keeping the step in the frame matters most: the steps are themselves coroutine lambdas,
        // whose captures live in the step object and must last until it has finished.
        auto run = [](AbStep step, Close close, QPointer<QProgressBar> bar, std::shared_ptr<bool> busy,
                      QString what) -> QCoro::Task<void> {
            bool done = false;
            try {
                auto running = step();
                done = co_await running;
            } catch (const std::exception &e) {
                // A failed step is logged and leaves done false, so the dialog stays open and OK
                // can be pressed again.
                qWarning().noquote() << what + QString::fromUtf8(e.what());
            }
            *busy = false;
            if (bar) bar->hide();
            // A step that answers false keeps the dialog open with its fields untouched, which is
            // how addIdDialog shows a refusal beside the ID.
            if (done) close(true);
        };
        runDetached(run(step, close, shownBar, busy, what), what);
    };
}

// A busy bar at the foot of the dialog's column (named prefix + "Progress")
// and the runner of the dialog's steps that shows it.
std::function<void(AbStep)> busyStepRunner(QWidget *body, QVBoxLayout *column, Close close, const QString &prefix,
                                           QString what) {
    QProgressBar *progress = busyBar(body, prefix + QStringLiteral("Progress"));
    // Added at the moment of the call, so the dialog's other rows must already be in the column
    // for the bar to end up at the foot.
    column->addWidget(progress);
    return abStepRunner(close, progress, std::move(what));
}

// The frame of a dialog with a title of text: buttons named after prefix,
// the title named prefix + "Title", the body as content, and "Cancel"
// closing it.
AbFrame titledAbFrame(const UiServices &services, const QString &prefix, const QString &titleKey, QWidget *body,
                      Close close) {
    // submit is left empty here; the caller fills it in before handing the frame to abFrame.
    AbFrame frame;
    frame.prefix = prefix;
    frame.title = titled(services, titleKey, prefix + QStringLiteral("Title"));
    frame.content = body;
    frame.cancel = [close] { close(false); };
    return frame;
}

// The chips of the book's tags; a click toggles its tag in the selection.
QWidget *tagChips(QPointer<AppInstance> app, const QStringList &tags, std::shared_ptr<Rx<QStringList>> selection,
                  const QString &name, QWidget *parent) {
    auto *chips = new QWidget(parent);
    chips->setObjectName(name);
    auto *flow = new FlowLayout(chips, 0);
    // With the app gone the result is an empty widget, not null, so the caller can add it to its
    // layout regardless.
    if (!app) return chips;
    for (const QString &tag : tags) {
        auto toggle = [selection, tag] {
            QStringList now = selection->value();
            // removeAll answers how many it removed, so zero means the tag was not chosen and it
            // is appended. From [a, b], a click on b gives [a], and the next click gives [a, b]
            // again.
            if (!now.removeAll(tag)) now << tag;
            selection->set(now);
        };
        flow->addWidget(new AddressBookTag(*app, tag, *selection, toggle, chips));
    }
    return chips;
}

// A text field shows `fewest` to `most` lines; longer text scrolls.
void fitLines(QPlainTextEdit *field, int fewest, int most) {
    // With a line spacing of 16 pixels, fitLines(field, 1, 3) allows heights from 28 to 60.
    const int line = field->fontMetrics().lineSpacing();
    field->setMinimumHeight(fewest * line + 12);
    field->setMaximumHeight(most * line + 12);
}

// Typing stops at the note's limit; the cursor stays at the end.
void capAtNoteLimit(QPlainTextEdit *field) {
    // Called from the field's textChanged, which setPlainText raises again. The nested call finds
    // the text within the limit and returns, so this goes one level deep. setPlainText also puts
    // the cursor at the start and clears the undo history, hence the move to the end.
    const QString text = field->toPlainText();
    if (text.size() <= kAbNoteMaxLength) return;
    field->setPlainText(text.left(kAbNoteMaxLength));
    field->moveCursor(QTextCursor::End);
}

// Adds to one book; true when the book took the peers.
QCoro::Task<bool> addTo(QPointer<AppInstance> app, QList<Peer> peers, QString bookName) {
    // Works on JSON copies, so the caller's peers keep the fields removed below.
    QList<OrderedJson> maps;
    for (const Peer &p : peers) {
        OrderedJson map = p.toJson();
        // A saved password never travels into a book this way.
        map.erase("password");
        map.erase("hash");
        maps << map;
    }
    if (!app) co_return false;
    auto adding = app->windowStores().abModel.addPeersTo(maps, bookName);
    const std::optional<QString> error = co_await adding;
    // The app may have been closed while the model worked, so it is tested again before a toast is
    // shown on its window.
    if (!app) co_return false;
    const UiServices services = globalDialogManager(*app).services();
    // The model answers with an error text or with nothing. An error is shown and gives false,
    // which keeps the dialog open for another choice.
    if (error) {
        toast(*app, *error, true);
        co_return false;
    }
    toast(*app, services.tr(QStringLiteral("Successful")), false);
    co_return true;
}

} // namespace

// Skips the dialog when there is nothing to choose: with a single, personal book that is also the
// current one, the peers go straight in and addTo reports the outcome.
QCoro::Task<void> addPeersToAbDialog(AppInstance &app, QList<Peer> peers) {
    QPointer<AppInstance> guard(&app);
    AbModel &ab = app.windowStores().abModel;
    const QString current = ab.current().name();
    if (ab.books().size() == 1 && ab.books().front()->name() == current && ab.current().isPersonal()) {
        auto adding = addTo(guard, peers, current);
        co_await adding;
        co_return;
    }
    QStringList names = ab.addressBooksCanWrite();
    // On the address book tab the peers come from the current book, so it is no target for them.
    if (app.windowStores().peerTabModel.currentTab() == int(PeerTabIndex::ab)) names.removeAll(current);
    if (names.isEmpty()) {
        qDebug() << "no address book to add peers to, should not happen";
        co_return;
    }
    // The current book is preselected where it is still on offer, otherwise the first one: with
    // Work and Team on offer and a current book that is neither, Work.
    const QString first = names.contains(current) ? current : names.front();
    auto shown = showAbDialog(app, [guard, names, first, peers](const UiServices &services, Close close) {
        auto *body = new QWidget;
        QVBoxLayout *column = abColumn(body);
        auto *books = new QComboBox(body);
        books->setObjectName(QStringLiteral("addToAbBooks"));
        // Editable so that typing narrows the choice through the completer. NoInsert keeps typed
        // text from becoming an entry of its own.
        books->setEditable(true);
        books->setInsertPolicy(QComboBox::NoInsert);
        AbModel &ab = guard->windowStores().abModel;
        // The user sees the translated name, while the real one travels as item data and is what
        // the model gets.
        for (const QString &name : names) books->addItem(ab.translatedName(name), name);
        books->setCurrentIndex(int(names.indexOf(first)));
        // Matches anywhere in the name, so "am" finds Team.
        books->completer()->setFilterMode(Qt::MatchContains);
        books->completer()->setCompletionMode(QCompleter::PopupCompletion);
        column->addWidget(books);
        const QString prefix = QStringLiteral("addToAb");
        auto run = busyStepRunner(body, column, close, prefix, QStringLiteral("add to address book: "));
        QPointer<QComboBox> field(books);
        AbFrame frame = titledAbFrame(services, prefix, textKey("Add to address book"), body, close);
        frame.submit = [guard, peers, field, run] {
            if (!guard || !field) return;
            const int index = field->currentIndex();
            const QString typed = field->currentText();
            // The index can still point at the earlier choice while other text is being typed, so
            // the text must equal that entry. With Work chosen and "Wor" typed, OK shows the error
            // and adds nothing.
            if (index < 0 || typed != field->itemText(index)) {
                toast(*guard, QStringLiteral("illegal address book name: ") + typed, true);
                return;
            }
            run([guard, peers, name = field->itemData(index).toString()]() { return addTo(guard, peers, name); });
        };
        return static_cast<QWidget *>(abFrame(services, frame));
    });
    co_await shown;
}

// Knows nothing of where the tags go: the chips change a shared selection, and submit receives it
// on OK. The dialog closes once submit completes and stays open if it throws.
QCoro::Task<void> editAbTagDialog(AppInstance &app, QStringList preselected,
                                  std::function<QCoro::Task<void>(QStringList)> submit) {
    QPointer<AppInstance> guard(&app);
    // A copy: the book may change while the dialog is open.
    const QStringList tags = app.windowStores().abModel.currentAbTags();
    // Shared between the chips, which change it, and the submit callback, which reads it; both
    // outlast the build function.
    auto selection = std::make_shared<Rx<QStringList>>(std::move(preselected));
    auto shown = showAbDialog(app, [guard, tags, selection, submit](const UiServices &services, Close close) {
        auto *body = new QWidget;
        QVBoxLayout *column = abColumn(body);
        column->addWidget(tagChips(guard, tags, selection, QStringLiteral("abTagChips"), body));
        const QString prefix = QStringLiteral("abTag");
        auto run = busyStepRunner(body, column, close, prefix, QStringLiteral("edit tags: "));
        AbFrame frame = titledAbFrame(services, prefix, textKey("Edit Tag"), body, close);
        frame.submit = [run, submit, selection] {
            // The selection is copied when OK is pressed, so clicks on chips while the step runs
            // do not alter what is saved.
            run([submit, chosen = selection->value()]() -> QCoro::Task<bool> {
                auto submitting = submit(chosen);
                co_await submitting;
                co_return true;
            });
        };
        return static_cast<QWidget *>(abFrame(services, frame));
    });
    co_await shown;
}

// Starts from the note stored at opening; a later change in the book does not reach the field.
QCoro::Task<void> editAbPeerNoteDialog(AppInstance &app, QString id) {
    QPointer<AppInstance> guard(&app);
    const QString note = app.windowStores().abModel.getPeerNote(id);
    auto shown = showAbDialog(app, [guard, id, note](const UiServices &services, Close close) {
        auto *body = new QWidget;
        QVBoxLayout *column = abColumn(body);
        auto *label = new QLabel(body);
        liveText(services, label, textKey("Note"));
        column->addWidget(label);
        auto *field = new QPlainTextEdit(body);
        field->setObjectName(QStringLiteral("abNoteField"));
        field->setPlainText(note);
        fitLines(field, 1, 3);
        column->addWidget(field);
        auto *counter = new QLabel(body);
        counter->setObjectName(QStringLiteral("abNoteCounter"));
        counter->setAlignment(Qt::AlignRight);
        column->addWidget(counter);
        const QString prefix = QStringLiteral("abNote");
        auto run = busyStepRunner(body, column, close, prefix, QStringLiteral("edit note: "));
        // Cuts first and counts afterwards, so the counter does not show more than the limit.
        auto count = [field, counter] {
            capAtNoteLimit(field);
            counter->setText(QStringLiteral("%1/%2").arg(field->toPlainText().size()).arg(kAbNoteMaxLength));
        };
        QObject::connect(field, &QPlainTextEdit::textChanged, field, count);
        // Fills the counter before anything is typed. It also cuts a stored note that is over the
        // limit, as the same function does both.
        count();
        field->setFocus();
        QPointer<QPlainTextEdit> form(field);
        AbFrame frame = titledAbFrame(services, prefix, textKey("Edit note"), body, close);
        frame.submit = [guard, id, form, run] {
            if (!guard || !form) return;
            // The model tells the user itself when the book refused the note.
            run([guard, id, note = form->toPlainText()]() -> QCoro::Task<bool> {
                if (guard) {
                    auto changing = guard->windowStores().abModel.changeNote(id, note);
                    co_await changing;
                }
                // Answers true whatever the model said, so the dialog closes after a refusal too.
                co_return true;
            });
        };
        return static_cast<QWidget *>(abFrame(services, frame));
    });
    co_await shown;
}

// Sets, changes or removes the password of one peer in the named book. The field starts empty even
// if a password exists: the build function receives just the fact that there is one, which picks
// the title and adds the "Remove" button.
QCoro::Task<void> setSharedAbPasswordDialog(AppInstance &app, QString bookName, Peer peer) {
    QPointer<AppInstance> guard(&app);
    const bool personal = app.windowStores().abModel.current().isPersonal();
    const bool hasPassword = !peer.password.isEmpty();
    auto shown = showAbDialog(app, [guard, bookName, id = peer.id, personal, hasPassword](const UiServices &services,
                                                                                          Close close) {
        auto *body = new QWidget;
        QVBoxLayout *column = abColumn(body);
        auto *field = new QLineEdit(body);
        field->setObjectName(QStringLiteral("sharedPasswordField"));
        field->setEchoMode(QLineEdit::Password);
        column->addWidget(field);
        auto *reveal = new QCheckBox(body);
        liveText(services, reveal, textKey("Show password"));
        reveal->setObjectName(QStringLiteral("sharedPasswordShow"));
        QObject::connect(reveal, &QCheckBox::toggled, field,
                         [field](bool on) { field->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
        column->addWidget(reveal);
        // The warning about sharing concerns books that other people can see, so it is left out
        // for the personal one.
        if (!personal) {
            auto *tip = new QLabel(body);
            liveText(services, tip, textKey("share_warning_tip"));
            tip->setObjectName(QStringLiteral("sharedPasswordTip"));
            tip->setWordWrap(true);
            column->addWidget(tip);
        }
        const QString prefix = QStringLiteral("sharedPassword");
        auto run = busyStepRunner(body, column, close, prefix, QStringLiteral("shared password: "));
        // Serves both buttons: "OK" passes the typed text and "Remove" an empty string, which
        // stands for no password.
        auto change = [guard, bookName, id, services, run](QString password) {
            run([guard, bookName, id, services, password]() -> QCoro::Task<bool> {
                if (!guard) co_return true;
                auto changing = guard->windowStores().abModel.changeSharedPassword(bookName, id, password);
                const bool ok = co_await changing;
                // Success is confirmed here. The step answers true in either case, so the dialog
                // closes when the model reports failure as well.
                if (ok && guard) toast(*guard, services.tr(QStringLiteral("Successful")), false);
                co_return true;
            });
        };
        QPointer<QLineEdit> form(field);
        AbFrame frame = titledAbFrame(
            services, prefix, hasPassword ? textKey("Change Password") : textKey("Set shared password"), body, close);
        frame.submit = [change, form] {
            // An empty field must not get through, because change would take it as a removal. The
            // disabled button alone does not cover Enter.
            if (form && !form->text().isEmpty()) change(form->text());
        };
        if (hasPassword) {
            DialogButtonOptions red;
            red.isOutline = true;
            red.styleSheet = QStringLiteral("color: red;");
            auto *remove = dialogButton(
                services, QStringLiteral("Remove"), [change] { change(QString()); }, red);
            remove->setObjectName(QStringLiteral("sharedPasswordRemove"));
            frame.between.push_back(remove);
        }
        QPushButton *okButton = nullptr;
        auto *dialog = abFrame(services, frame, &okButton);
        // The field is empty at the start and setting up the connection raises no signal, so the
        // button is switched off by hand first.
        okButton->setEnabled(false);
        QObject::connect(field, &QLineEdit::textChanged, okButton,
                         [okButton](const QString &text) { okButton->setEnabled(!text.isEmpty()); });
        field->setFocus();
        return static_cast<QWidget *>(dialog);
    });
    co_await shown;
}

// Leaves the deletion itself to onConfirm and stays open until that completes. If it throws, the
// error is logged and the user can try again or cancel.
QCoro::Task<void> deleteConfirmDialog(AppInstance &app, std::function<QCoro::Task<void>()> onConfirm, QString title) {
    auto shown = showAbDialog(app, [onConfirm, title](const UiServices &services, Close close) {
        auto *titleRow = new QWidget;
        titleRow->setObjectName(QStringLiteral("deleteConfirmTitle"));
        auto *row = new QHBoxLayout(titleRow);
        row->setContentsMargins(0, 0, 0, 0);
        auto *icon = new QLabel(titleRow);
        icon->setPixmap(svgPixmap(kDeleteIcon, Qt::red, 22));
        row->addWidget(icon);
        // Takes all the width beside the icon, and a long name in the title is shortened to fit
        // rather than widening the dialog.
        auto *label = new ElidedLabel(title);
        label->setObjectName(QStringLiteral("deleteConfirmText"));
        row->addWidget(label, 1);
        // No bar here, yet the runner still guards against a second OK while the deletion runs.
        auto run = abStepRunner(close, nullptr, QStringLiteral("delete: "));
        AbFrame frame;
        frame.prefix = QStringLiteral("deleteConfirm");
        frame.title = titleRow;
        frame.submit = [onConfirm, run] {
            run([onConfirm]() -> QCoro::Task<bool> {
                auto confirmed = onConfirm();
                co_await confirmed;
                co_return true;
            });
        };
        frame.cancel = [close] { close(false); };
        return static_cast<QWidget *>(abFrame(services, frame));
    });
    co_await shown;
}

} // namespace velmora

namespace velmora {

namespace {

// Both the key that is translated and the literal name that is refused.
const QString kUntaggedName = QStringLiteral("Untagged");

// The two names a tag may never take: the pseudo-tag and its translation.
std::optional<QString> reservedTagName(const UiServices &services, const QStringList &names) {
    // Both forms are refused, as a real tag of either name would look the same as the pseudo-tag.
    // The comparison is exact, and the first offending name is returned so that the message can
    // quote it.
    const QString translated = services.tr(kUntaggedName);
    for (const QString &name : names)
        if (name == kUntaggedName || name == translated) return name;
    return std::nullopt;
}

// In English this reads: Tag name cannot be "Untagged".
QString reservedTagText(const UiServices &services, const QString &name) {
    return services.tr(QStringLiteral("Tag name cannot be")) + QStringLiteral(" \"") + name + QStringLiteral("\"");
}

// A row of a form: the label at the left, at least 100 wide, then the field.
QHBoxLayout *formRow(QVBoxLayout *column, QWidget *label, QWidget *field) {
    auto *row = new QHBoxLayout;
    label->setMinimumWidth(100);
    // Aligned to the top so that the label stays beside the first line of a tall field, such as
    // the note or an ID with an error below it.
    row->addWidget(label, 0, Qt::AlignTop);
    field->setMinimumWidth(200);
    row->addWidget(field, 1);
    column->addLayout(row);
    return row;
}

QLabel *formLabel(const UiServices &services, const QString &key, QWidget *parent, bool required = false) {
    auto *label = new QLabel(parent);
    // Rich text is needed for the red asterisk of a required field, which is why the translated
    // text is escaped before it is joined on.
    label->setTextFormat(Qt::RichText);
    const QString text = services.tr(key).toHtmlEscaped();
    label->setText(required ? QStringLiteral("<span style=\"color:#FF0000\">*</span>") + text : text);
    return label;
}

// The field takes the keyboard once its dialog is on screen (the frame
// focuses itself on show unless something inside holds the focus).
void focusOnceShown(QWidget *field) {
    QPointer<QWidget> target(field);
    // A zero timer fires once control is back in the event loop, after the builder has returned
    // its dialog. With the field as context, the call is dropped if the field is deleted first.
    QTimer::singleShot(0, field, [target] {
        if (target) target->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace

// A run of separators counts as one and empty parts are skipped: "work, home;;lab" gives work,
// home and lab, and blank text gives an empty list. A name with a space in it therefore becomes
// two tags.
QStringList splitTagNames(const QString &text) {
    static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"));
    return text.trimmed().split(separators, Qt::SkipEmptyParts);
}

// Returns the message for the first rule broken, or nothing if the name may be used. Keeping the
// old name is no duplicate: with tags [a, b], renaming a to a passes, while a to b is refused.
std::optional<QString> tagRenameError(const UiServices &services, const QStringList &tags, const QString &oldName,
                                      const QString &newName) {
    if (newName.isEmpty()) return services.tr(QStringLiteral("Can not be empty"));
    if (auto reserved = reservedTagName(services, {newName})) return reservedTagText(services, *reserved);
    if (newName != oldName && tags.contains(newName)) return services.tr(QStringLiteral("Already exists"));
    return std::nullopt;
}

// Adds one ID to the current book. The tags and the kind of book are read at opening and shape the
// form: a personal book gets no password field and no warning, and a book without tags gets no
// chips.
QCoro::Task<void> addIdDialog(AppInstance &app) {
    AbModel &ab = app.windowStores().abModel;
    // It tells the user why itself.
    if (ab.isCurrentAbFull()) co_return;
    QPointer<AppInstance> guard(&app);
    const QStringList tags = ab.currentAbTags();
    const bool personal = ab.current().isPersonal();
    auto chosen = std::make_shared<Rx<QStringList>>();
    auto shown = showAbDialog(app, [guard, tags, personal, chosen](const UiServices &services, Close close) {
        auto *body = new QWidget;
        QVBoxLayout *column = abColumn(body);
        // Holds the field and its error line together, so that both sit in the field column of one
        // row.
        auto *idColumnHolder = new QWidget(body);
        auto *idColumn = new QVBoxLayout(idColumnHolder);
        idColumn->setContentsMargins(0, 0, 0, 0);
        auto *idField = new QLineEdit(idColumnHolder);
        idField->setObjectName(QStringLiteral("addIdField"));
        new IDTextInputFormatter(idField);
        idColumn->addWidget(idField);
        auto *error = new QLabel(idColumnHolder);
        error->setObjectName(QStringLiteral("addIdError"));
        error->setTextFormat(Qt::PlainText);
        error->setWordWrap(true);
        error->setStyleSheet(QStringLiteral("color: #F95151;"));
        // A long refusal takes at most five lines, so it cannot push the rest of the form off the
        // screen.
        error->setMaximumHeight(5 * error->fontMetrics().lineSpacing());
        error->hide();
        idColumn->addWidget(error);
        formRow(column, formLabel(services, QStringLiteral("ID"), body, true), idColumnHolder);
        auto *alias = new QLineEdit(body);
        alias->setObjectName(QStringLiteral("addIdAlias"));
        formRow(column, formLabel(services, QStringLiteral("Alias"), body), alias);
        // Stays null for a personal book; the submit callback then passes an empty password.
        QLineEdit *password = nullptr;
        if (!personal) {
            password = new QLineEdit(body);
            password->setObjectName(QStringLiteral("addIdPassword"));
            password->setEchoMode(QLineEdit::Password);
            QAction *reveal = password->addAction(
                svgIcon(peerToolIcon(PeerToolIcon::visibility), body->palette().color(QPalette::WindowText)),
                QLineEdit::TrailingPosition);
            QObject::connect(reveal, &QAction::triggered, password, [password, reveal, body] {
                // The echo mode itself is the state, so no separate flag can disagree with it. The
                // icon is redrawn to match after each switch.
                const bool hidden = password->echoMode() == QLineEdit::Password;
                password->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
                reveal->setIcon(svgIcon(peerToolIcon(hidden ? PeerToolIcon::visibilityOff : PeerToolIcon::visibility),
                                        body->palette().color(QPalette::WindowText)));
            });
            formRow(column, formLabel(services, QStringLiteral("Password"), body), password);
        }
        auto *note = new QPlainTextEdit(body);
        note->setObjectName(QStringLiteral("addIdNote"));
        fitLines(note, 1, 3);
        QObject::connect(note, &QPlainTextEdit::textChanged, note, [note] { capAtNoteLimit(note); });
        formRow(column, formLabel(services, QStringLiteral("Note"), body), note);
        if (!tags.isEmpty() && guard) {
            auto *heading = new QLabel(body);
            liveText(services, heading, QStringLiteral("Tags"));
            column->addWidget(heading);
            column->addWidget(tagChips(guard, tags, chosen, QStringLiteral("addIdTags"), body));
        }
        if (!personal) {
            auto *tipRow = new QHBoxLayout;
            auto *icon = new QLabel(body);
            icon->setPixmap(svgPixmap(peerToolIcon(PeerToolIcon::info), QColor(0xFFFFC107), 16));
            tipRow->addWidget(icon, 0, Qt::AlignTop);
            auto *tip = new QLabel(body);
            tip->setObjectName(QStringLiteral("addIdShareTip"));
            tip->setWordWrap(true);
            QFont f = tip->font();
            f.setPixelSize(12);
            tip->setFont(f);
            liveText(services, tip, QStringLiteral("share_warning_tip"));
            tipRow->addWidget(tip, 1);
            column->addLayout(tipRow);
        }
        const QString prefix = QStringLiteral("addId");
        auto run = busyStepRunner(body, column, close, prefix, QStringLiteral("add id: "));
        QPointer<QLineEdit> idForm(idField), aliasForm(alias), passwordForm(password);
        QPointer<QPlainTextEdit> noteForm(note);
        QPointer<QLabel> errorLabel(error);
        AbFrame frame = titledAbFrame(services, prefix, QStringLiteral("Add ID"), body, close);
        // Lets the dialog become taller when the hidden error line appears.
        frame.grows = true;
        frame.submit = [guard, idForm, aliasForm, passwordForm, noteForm, errorLabel, chosen, services, close, run] {
            if (!guard || !idForm) return;
            // An earlier refusal is cleared first, so that it does not stand beside a new attempt.
            if (errorLabel) errorLabel->hide();
            const QString id = trimID(idForm->text());
            // OK on an empty ID closes the dialog as "Cancel" does, without a message.
            if (id.isEmpty()) {
                close(false);
                return;
            }
            auto showError = [errorLabel](const QString &text) {
                if (!errorLabel) return;
                errorLabel->setText(text);
                errorLabel->show();
            };
            AbModel &model = guard->windowStores().abModel;
            // A duplicate is caught before any work starts, so the busy bar does not appear for
            // it.
            if (model.idContainByCurrent(id)) {
                showError(services.tr(QStringLiteral("ID already exists")));
                return;
            }
            // The alias loses its outer spaces, while password and note go in as typed.
            const QString aliasText = aliasForm ? aliasForm->text().trimmed() : QString();
            const QString passwordText = passwordForm ? passwordForm->text() : QString();
            const QString noteText = noteForm ? noteForm->toPlainText() : QString();
            // Works on values read before it starts, so edits made while it runs have no effect on
            // what is added.
            run([guard, id, aliasText, passwordText, noteText, tags = chosen->value(),
                 showError]() -> QCoro::Task<bool> {
                if (!guard) co_return true;
                auto adding = guard->windowStores().abModel.addIdToCurrent(id, aliasText, passwordText, tags, noteText);
                const std::optional<QString> refused = co_await adding;
                // The model's reason appears below the ID field and the step answers false, so the
                // dialog stays open with everything typed still in place.
                if (refused) showError(*refused);
                co_return !refused;
            });
        };
        focusOnceShown(idField);
        return static_cast<QWidget *>(abFrame(services, frame));
    });
    co_await shown;
}

// Takes several tags at once, separated as splitTagNames allows.
QCoro::Task<void> addTagDialog(AppInstance &app) {
    QPointer<AppInstance> guard(&app);
    auto shown = showAbDialog(app, [guard](const UiServices &services, Close close) {
        auto *body = new QWidget;
        QVBoxLayout *column = abColumn(body);
        auto *tip = new QLabel(body);
        tip->setWordWrap(true);
        liveText(services, tip, QStringLiteral("whitelist_sep"));
        column->addWidget(tip);
        auto *field = new QPlainTextEdit(body);
        field->setObjectName(QStringLiteral("addTagField"));
        fitLines(field, 2, 4);
        column->addWidget(field);
        const QString prefix = QStringLiteral("addTag");
        auto run = busyStepRunner(body, column, close, prefix, QStringLiteral("add tag: "));
        QPointer<QPlainTextEdit> form(field);
        AbFrame frame = titledAbFrame(services, prefix, QStringLiteral("Add Tag"), body, close);
        frame.submit = [guard, form, services, close, run] {
            if (!guard || !form) return;
            const QStringList names = splitTagNames(form->toPlainText());
            // Text made up of nothing but separators counts as a cancel.
            if (names.isEmpty()) {
                close(false);
                return;
            }
            // One reserved name refuses the whole list: "lab Untagged" adds nothing, not even lab,
            // and the text stays for correction.
            if (auto reserved = reservedTagName(services, names)) {
                toast(*guard, reservedTagText(services, *reserved), true);
                return;
            }
            run([guard, names]() -> QCoro::Task<bool> {
                if (guard) {
                    auto adding = guard->windowStores().abModel.addTags(names);
                    co_await adding;
                }
                co_return true;
            });
        };
        focusOnceShown(field);
        return static_cast<QWidget *>(abFrame(services, frame));
    });
    co_await shown;
}

// Answers the chosen colour, or nothing when the dialog was cancelled. The caller has to store it,
// as no model is touched here.
QCoro::Task<std::optional<QRgb>> tagColorDialog(AppInstance &app, QRgb start) {
    // Shared because submit fills it inside the dialog and this coroutine reads it after the
    // dialog has closed.
    auto result = std::make_shared<std::optional<QRgb>>();
    auto shown = showAbDialog(app, [start, result](const UiServices &services, Close close) {
        auto *body = new QWidget;
        QVBoxLayout *column = abColumn(body);
        // fromRgba keeps the alpha of the starting colour, which the plain QRgb constructor of
        // QColor would drop.
        auto *picker = new ColorPicker(services, QColor::fromRgba(start), body);
        column->addWidget(picker);
        QPointer<ColorPicker> form(picker);
        AbFrame frame;
        frame.prefix = QStringLiteral("tagColor");
        frame.content = body;
        // No step runner, since there is nothing to wait for. The result is stored before close,
        // because closing is what lets the waiting coroutine go on and read it.
        frame.submit = [form, result, close] {
            if (form) *result = form->color().rgba();
            close(true);
        };
        frame.cancel = [close] { close(false); };
        // abFrame names its buttons prefix + "Cancel" and prefix + "Ok", so the names looked up
        // below depend on the prefix "tagColor" set above. Change them together, or the buttons
        // are not found and keep their usual look.
        auto *dialog = abFrame(services, frame);
        // Text buttons, as a colour picker has them.
        for (const char *name : {"tagColorCancel", "tagColorOk"})
            if (auto *b = dialog->findChild<QPushButton *>(QString::fromLatin1(name))) b->setFlat(true);
        return static_cast<QWidget *>(dialog);
    });
    co_await shown;
    co_return *result;
}

} // namespace velmora
