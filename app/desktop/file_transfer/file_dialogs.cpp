/*
 * Asks the file questions as awaitable tasks. Each question hands the overlay manager a builder
 * that makes the widgets, while what has to outlive one build (typed text, error, busy flag, tick
 * value) sits in shared pointers the builder holds. A button and its key run the same ok or cancel
 * closure, which ends the dialog through close, and the value given there becomes the answer. The
 * yes/no questions meet in showConfirm; the two that ask for a name share nameField and
 * submitName, which keep the dialog open until the submit callback reports no problem.
 */
#include "desktop/file_transfer/file_dialogs.h"

#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/session_notices.h"
#include "models/file_records.h"
#include "platform/async_util.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>

namespace velmora {

namespace {

using Answer = std::optional<bool>;

DialogButtonOptions outlinedButton() {
    DialogButtonOptions o;
    o.isOutline = true;
    return o;
}

// The format is set before the text, since a label left on Qt's automatic detection would render a
// file named "<b>x</b>.txt" as markup instead of showing its real name. Long paths wrap, and the
// mouse can select them for copying.
QLabel *plainLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Works on a copy of the label's own font, so family and size stay as the style gave them and only
// the weight changes.
QLabel *boldLabel(const QString &text, QWidget *parent) {
    QLabel *label = plainLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// An icon of the style beside the title.
QWidget *iconTitle(QStyle::StandardPixmap iconKind, const QString &title) {
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("fileDialogTitle"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(row);
    icon->setPixmap(QApplication::style()->standardIcon(iconKind).pixmap(22, 22));
    layout->addWidget(icon);
    QLabel *text = CustomAlertDialog::titleLabel(title);
    text->setObjectName(QStringLiteral("fileDialogTitleText"));
    // The stretch of 1 gives the text all the spare width, so the icon stays at its own size.
    layout->addWidget(text, 1);
    return row;
}

QWidget *warningTitle(const QString &title) { return iconTitle(QStyle::SP_MessageBoxWarning, title); }

// A name field whose error, kept in the dialog's own state, goes with the
// next edit.
DialogTextField *nameField(const QString &title, const std::shared_ptr<TextController> &controller,
                           const std::shared_ptr<QString> &error, const QString &objectName, QWidget *body) {
    DialogTextField::Options fieldOptions;
    fieldOptions.title = title;
    fieldOptions.controller = controller;
    // Starts from the stored error, so a view that is rebuilt while a refusal is still standing
    // shows it again.
    fieldOptions.errorText = *error;
    auto *field = new DialogTextField(std::move(fieldOptions), body);
    field->setObjectName(objectName);
    QPointer<DialogTextField> form(field);
    // The controller outlives the field across rebuilds. Naming the field as the context object
    // ends the connection with it, so handlers of earlier fields do not pile up on the controller.
    QObject::connect(controller.get(), &TextController::textChanged, field, [error, form](const QString &) {
        // The shared string is cleared as well as the visible line; otherwise a rebuild after the
        // edit would bring the old error back.
        error->clear();
        if (form) form->setErrorText(QString());
    });
    return field;
}

// Hands the name to submit, one submission at a time: an error it answers
// stays in the field, none lets done close the dialog.
void submitName(QString text, RenameSubmit submit, std::shared_ptr<QString> error, std::shared_ptr<bool> busy,
                QPointer<DialogTextField> form, std::function<void(const QString &)> done) {
    // A second OK or Return while the first answer is pending is dropped, so one name is not
    // submitted twice. The flag is shared with the builder, so a rebuild does not lift the lock.
    if (*busy) return;
    *busy = true;
    // The lambda captures nothing and takes everything as parameters on purpose. Parameters are
    // moved into the coroutine's frame and live until it ends, whereas captures would belong to
    // the lambda object, which is gone once submitName returns.
    auto run = [](QString text, RenameSubmit submit, std::shared_ptr<QString> error, std::shared_ptr<bool> busy,
                  QPointer<DialogTextField> form, std::function<void(const QString &)> done) -> QCoro::Task<void> {
        std::optional<QString> problem;
        try {
            auto answer = submit(text);
            problem = co_await answer;
        } catch (...) {
            *busy = false;
            // The flag is released before the exception travels on, so after a failed attempt the
            // dialog still accepts another OK.
            throw;
        }
        *busy = false;
        // No problem means success: done gets the text that was submitted, not what the field
        // holds by now, and closes the dialog.
        if (!problem) {
            done(text);
            co_return;
        }
        *error = *problem;
        // Cancel is not held back by busy, so the field may be gone when the answer arrives. The
        // shared string takes the reason either way, and only a living field is touched.
        if (form) form->setErrorText(*problem);
    };
    // The button handlers are plain functions and cannot await, so the submission runs on its own
    // and this call returns without waiting for the answer.
    runDetached(
        run(std::move(text), std::move(submit), std::move(error), std::move(busy), std::move(form), std::move(done)),
        QStringLiteral("Failed to submit a name: "));
}

// The tick box, keeping its value in the dialog's own state so that a
// rebuild of the view shows it as it was.
QCheckBox *rememberBox(const UiServices &services, const std::shared_ptr<bool> &value,
                       const std::function<void(bool)> &onChange, QWidget *parent) {
    auto *box = new QCheckBox(services.tr(QStringLiteral("Do this for all conflicts")), parent);
    box->setObjectName(QStringLiteral("fileDialogRemember"));
    // Set before the signal is connected, so showing the stored value again on a rebuild does not
    // count as a toggle and does not call onChange.
    box->setChecked(*value);
    QObject::connect(box, &QCheckBox::toggled, box, [value, onChange](bool on) {
        *value = on;
        // The callback is optional. It runs after the shared value is updated, so a rebuild it
        // might cause already sees the new state.
        if (onChange) onChange(on);
    });
    return box;
}

// Every file dialog's frame: Return runs ok, Escape cancel, and a name's
// error line (the core's reason can run to several lines) makes the dialog
// grow rather than scroll the field out of sight.
QWidget *fileDialog(QWidget *title, QWidget *content, std::vector<QWidget *> actions, std::function<void()> ok,
                    std::function<void()> cancel) {
    CustomAlertDialog::Options o;
    // May be null: the rename dialog has no title row, because its field carries the heading.
    o.title = title;
    o.content = content;
    o.growsWithContent = true;
    o.actions = std::move(actions);
    o.onSubmit = std::move(ok);
    o.onCancel = std::move(cancel);
    return new CustomAlertDialog(std::move(o));
}

// The overwrite and deletion questions share their frame: the title row,
// the given body lines, the tick box and the buttons.
QCoro::Task<Answer> showConfirm(OverlayDialogManager &dialogs, const ConfirmDialogOptions &options,
                                std::function<void(QVBoxLayout *, QWidget *)> fillBody, bool withSkip) {
    const UiServices services = dialogs.services();
    auto remember = std::make_shared<bool>(options.checkboxValue);
    // The builder has to own copies of what it uses. This function and its two callers are no
    // coroutines, so the options they hold are destroyed as soon as the task is returned, while
    // the builder may run again for as long as the dialog is open.
    OverlayDialogManager::Builder<bool> builder =
        [services, options, remember, fillBody,
         withSkip](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *body = new QWidget;
        body->setObjectName(QStringLiteral("fileDialogBody"));
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        fillBody(column, body);
        // The tick is not part of the answer. It reaches the asker only through
        // options.onCheckbox, at the moment it is toggled, so cancelling afterwards does not take
        // it back.
        if (options.showCheckbox) column->addWidget(rememberBox(services, remember, options.onCheckbox, body));

        std::function<void()> ok = [close] { close(true); };
        // Cancel answers false, which is kept apart from the empty answer of Skip: an asker can
        // stop on the one and go on with the next file on the other.
        std::function<void()> cancel = [close] { close(false); };
        std::vector<QWidget *> actions;
        auto *cancelButton = dialogButton(services, QStringLiteral("Cancel"), cancel, outlinedButton());
        cancelButton->setObjectName(QStringLiteral("fileDialogCancel"));
        actions.push_back(cancelButton);
        // Skip sits between Cancel and OK and has no key of its own, since the frame takes just an
        // ok and a cancel closure.
        if (withSkip) {
            auto *skip = dialogButton(
                services, QStringLiteral("Skip"), [close] { close(std::nullopt); }, outlinedButton());
            skip->setObjectName(QStringLiteral("fileDialogSkip"));
            actions.push_back(skip);
        }
        auto *okButton = dialogButton(services, QStringLiteral("OK"), ok);
        okButton->setObjectName(QStringLiteral("fileDialogOk"));
        actions.push_back(okButton);
        return fileDialog(warningTitle(options.title), body, std::move(actions), ok, cancel);
    };
    return dialogs.show<bool>(std::move(builder));
}

} // namespace

QCoro::Task<Answer> showOverwriteDialog(OverlayDialogManager &dialogs, ConfirmDialogOptions options, bool isIdentical) {
    const UiServices services = dialogs.services();
    const QString content = options.content;
    // Captures copies rather than references, because it runs when the dialog is built and this
    // function may have returned by then.
    auto fill = [services, content, isIdentical](QVBoxLayout *column, QWidget *body) {
        column->addWidget(
            boldLabel(services.tr(QStringLiteral("This file exists, skip or overwrite this file?")), body));
        QLabel *path = plainLabel(content, body);
        path->setObjectName(QStringLiteral("fileDialogContent"));
        column->addWidget(path);
        if (isIdentical) column->addWidget(plainLabel(services.tr(QStringLiteral("identical_file_tip")), body));
    };
    // The last argument adds the Skip button, so this question can end in three ways.
    return showConfirm(dialogs, options, fill, true);
}

QCoro::Task<Answer> showDeleteDialog(OverlayDialogManager &dialogs, ConfirmDialogOptions options) {
    const UiServices services = dialogs.services();
    const QString content = options.content;
    auto fill = [services, content](QVBoxLayout *column, QWidget *body) {
        QLabel *text = plainLabel(content, body);
        text->setObjectName(QStringLiteral("fileDialogContent"));
        column->addWidget(text);
        column->addWidget(boldLabel(services.tr(QStringLiteral("This is irreversible!")), body));
    };
    // Without Skip, an empty answer can only come from the dialog being dismissed.
    return showConfirm(dialogs, options, fill, false);
}

// A coroutine, unlike the confirm questions: it awaits the dialog itself and drops the result, so
// the caller learns when it closed but not whether the name changed. The outcome of the rename
// travels through submit.
QCoro::Task<void> showRenameDialog(OverlayDialogManager &dialogs, QString name, RenameSubmit submit) {
    const UiServices services = dialogs.services();
    // Prefilled with the present name, so the user edits it instead of typing it anew.
    auto controller = std::make_shared<TextController>(name);
    auto error = std::make_shared<QString>();
    auto busy = std::make_shared<bool>(false);
    OverlayDialogManager::Builder<bool> builder =
        [services, name, controller, error, busy,
         submit](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        // The heading keeps the old name while the text below is edited: for "a.txt" it reads
        // "Rename a.txt" throughout.
        DialogTextField *field = nameField(services.tr(QStringLiteral("Rename")) + u' ' + name, controller, error,
                                           QStringLiteral("renameField"), body);
        column->addWidget(field);
        QPointer<DialogTextField> form(field);

        std::function<void()> ok = [controller, error, busy, submit, close, form] {
            // The text goes to submit as typed, without a local check; judging an empty or
            // unchanged name is left to submit, whose error then shows in the field.
            submitName(controller->text(), submit, error, busy, form, [close](const QString &) { close(true); });
        };
        std::function<void()> cancel = [close] { close(std::nullopt); };
        auto *cancelButton = dialogButton(services, QStringLiteral("Cancel"), cancel, outlinedButton());
        cancelButton->setObjectName(QStringLiteral("renameCancel"));
        auto *okButton = dialogButton(services, QStringLiteral("OK"), ok);
        okButton->setObjectName(QStringLiteral("renameOk"));
        return fileDialog(nullptr, body, {cancelButton, okButton}, ok, cancel);
    };
    auto shown = dialogs.show<bool>(std::move(builder));
    co_await shown;
}

QCoro::Task<std::optional<QString>> askFolderName(OverlayDialogManager &dialogs, bool isWindows, RenameSubmit create) {
    const UiServices services = dialogs.services();
    auto controller = std::make_shared<TextController>(QString());
    auto error = std::make_shared<QString>();
    auto busy = std::make_shared<bool>(false);
    OverlayDialogManager::Builder<QString> builder =
        [services, controller, error, busy, isWindows,
         create](std::function<void()>, OverlayDialogManager::Close<QString> close, QWidget *) -> QWidget * {
        QWidget *title = iconTitle(QStyle::SP_FileDialogNewFolder, services.tr(QStringLiteral("Create Folder")));
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        DialogTextField *field = nameField(services.tr(QStringLiteral("Please enter the folder name")), controller,
                                           error, QStringLiteral("folderNameField"), body);
        column->addWidget(field);
        QPointer<DialogTextField> form(field);

        // Ends in one of three ways: an empty name is ignored, a valid one goes to create, and an
        // invalid one is refused here without calling create.
        std::function<void()> ok = [services, controller, error, busy, isWindows, create, close, form] {
            const QString name = controller->text();
            if (name.isEmpty()) return;
            if (PathUtil::validName(name, isWindows)) {
                // The dialog answers the name that was submitted. If "docs" is sent and the field
                // is edited to "docs2" while create is still working, the answer is "docs".
                submitName(name, create, error, busy, form, [close](const QString &made) { close(made); });
                return;
            }
            *error = services.tr(QStringLiteral("Invalid folder name"));
            // This refusal uses the same error string as one from create, so the next edit clears
            // both alike.
            if (form) form->setErrorText(*error);
        };
        std::function<void()> cancel = [close] { close(std::nullopt); };
        DialogButtonOptions cancelLook = outlinedButton();
        cancelLook.icon = QApplication::style()->standardIcon(QStyle::SP_DialogCloseButton);
        auto *cancelButton = dialogButton(services, QStringLiteral("Cancel"), cancel, cancelLook);
        cancelButton->setObjectName(QStringLiteral("folderCancel"));
        DialogButtonOptions okLook;
        okLook.icon = QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
        auto *okButton = dialogButton(services, QStringLiteral("Ok"), ok, okLook);
        okButton->setObjectName(QStringLiteral("folderOk"));
        return fileDialog(title, body, {cancelButton, okButton}, ok, cancel);
    };
    return dialogs.show<QString>(std::move(builder));
}

// The three overrides only find the dialogs of the session and pass the task on. They are no
// coroutines, so the bundle reference is used just for this lookup and not kept across a wait.
QCoro::Task<std::optional<bool>> DesktopFileDialogs::askOverwrite(FFI &bundle, ConfirmDialogOptions options,
                                                                  bool isIdentical) {
    return showOverwriteDialog(dialogsOf(bundle), std::move(options), isIdentical);
}

QCoro::Task<std::optional<bool>> DesktopFileDialogs::askDelete(FFI &bundle, ConfirmDialogOptions options) {
    return showDeleteDialog(dialogsOf(bundle), std::move(options));
}

QCoro::Task<void> DesktopFileDialogs::askRename(FFI &bundle, QString name, RenameSubmit submit) {
    return showRenameDialog(dialogsOf(bundle), std::move(name), std::move(submit));
}

} // namespace velmora
