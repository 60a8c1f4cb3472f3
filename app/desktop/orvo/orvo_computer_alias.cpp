/*
 * Shows the dialog in which a member renames a computer, and sends the new name through the
 * controller. show() makes the shared dialog object and gives the overlay manager a builder;
 * changed() asks for a rebuild, and build() then makes the widgets from saving_, error_ and name_.
 * The text lives in name_, outside the widgets, and so outlasts them. save() awaits the rename,
 * then closes the dialog or shows the error. A shared_ptr must own the object before build() or
 * save() runs, since both take their pointers from it.
 */
#include "desktop/orvo/orvo_computer_alias.h"

#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/widgets/orvo_theme.h"
#include "platform/async_util.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBoundaryFinder>

namespace velmora {
namespace {

using nlohmann::ordered_json;

constexpr int kDialogWidth = 360;

} // namespace

// Counts the steps from one grapheme boundary to the next, starting at 0: "ab" gives 2, a letter
// and an emoji of several code units also give 2, and an empty text gives 0.
int orvoCharacterCount(const QString &text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

// The account is noted at opening, and save() passes that one even if the controller has changed
// accounts since. A row field that is missing or of another type leaves its default: id 0, an
// empty number, an empty name.
OrvoComputerAliasDialog::OrvoComputerAliasDialog(OrvoController &controller, ordered_json row)
    : controller_(&controller), account_(controller.account()) {
    auto id = row.find("computerId");
    if (id != row.end() && id->is_number_integer()) computerId_ = id->get<qint64>();
    auto number = row.find("number");
    if (number != row.end() && number->is_string()) number_ = QString::fromStdString(number->get<std::string>());
    auto alias = row.find("alias");
    name_ = std::make_shared<TextController>(
        alias != row.end() && alias->is_string() ? QString::fromStdString(alias->get<std::string>()) : QString());
}

OrvoComputerAliasDialog::~OrvoComputerAliasDialog() = default;

std::shared_ptr<OrvoComputerAliasDialog> OrvoComputerAliasDialog::show(OverlayDialogManager &dialogs,
                                                                       OrvoController &controller, ordered_json row) {
    auto dialog = std::make_shared<OrvoComputerAliasDialog>(controller, std::move(row));
    OverlayDialogManager::Builder<bool> builder = [dialog](std::function<void()> rebuild,
                                                           OverlayDialogManager::Close<bool> close, QWidget *) {
        dialog->rebuild_ = std::move(rebuild);
        // close_ holds the dialog and the dialog holds close_, a cycle that the coroutine below
        // breaks. closed_ is set before the manager is told, so a changed() during the closing
        // does nothing.
        dialog->close_ = [dialog, close] {
            dialog->closed_ = true;
            close(std::nullopt);
        };
        return dialog->build(dialog->close_);
    };
    // What the coroutine needs comes in as arguments, which its frame keeps; captures would die
    // with the lambda object when show() returns.
    auto shown = [](OverlayDialogManager *dialogs, OverlayDialogManager::Builder<bool> builder,
                    std::shared_ptr<OrvoComputerAliasDialog> dialog) -> QCoro::Task<void> {
        auto open = dialogs->show<bool>(std::move(builder), {.tag = QStringLiteral("orvo-computer-alias")});
        co_await open;
        // The manager may also end the dialog without close_ being called, so the flag is set here
        // too.
        dialog->closed_ = true;
        dialog->close_ = nullptr; // it holds the dialog itself
    };
    runDetached(shown(&dialogs, std::move(builder), dialog), QStringLiteral("ORVO alias dialog: "));
    return dialog;
}

void OrvoComputerAliasDialog::changed() {
    if (!closed_ && rebuild_) rebuild_();
}

QWidget *OrvoComputerAliasDialog::build(std::function<void()> close) {
    std::weak_ptr<OrvoComputerAliasDialog> weak = weak_from_this();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("OrvoComputerAliasDialog"));
    content->setMinimumWidth(kDialogWidth - 48);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);

    DialogTextField::Options fieldOptions;
    fieldOptions.title = QStringLiteral("電腦名稱");
    fieldOptions.hintText = QStringLiteral("例如：工作用、遊戲主機");
    fieldOptions.errorText = error_;
    fieldOptions.controller = name_;
    // Characters as the member sees them: an emoji is never cut in half.
    fieldOptions.inputFormatters = {[](const QString &old, const QString &typed) {
        // A text over the limit is refused whole, not cut: pasting 5 characters after 22 would
        // make 27, so the 22 stay as they were.
        return orvoCharacterCount(typed) > kOrvoAliasMaxCharacters ? old : typed;
    }};
    auto *field = new DialogTextField(std::move(fieldOptions), content);
    field->setObjectName(QStringLiteral("orvoAliasField"));
    field->setEnabled(!saving_);
    col->addWidget(field);
    auto *counter = new QLabel(content);
    counter->setObjectName(QStringLiteral("orvoAliasCounter"));
    counter->setAlignment(Qt::AlignRight);
    auto count = [counter](const QString &text) {
        counter->setText(QStringLiteral("%1/%2").arg(orvoCharacterCount(text)).arg(kOrvoAliasMaxCharacters));
    };
    count(name_->text());
    // The label is the context object, so the connection ends with this build's widgets while
    // name_ lives on.
    QObject::connect(name_.get(), &TextController::textChanged, counter, count);
    col->addWidget(counter);
    auto *note = new QLabel(
        QStringLiteral("名稱會同步至同一會員帳號的其他控制端。\n清空後儲存可恢復原名稱，電腦編號會保留。"), content);
    note->setWordWrap(true);
    QFont small = note->font();
    small.setPixelSize(12);
    note->setFont(small);
    col->addWidget(note);
    if (saving_) {
        auto *bar = new QProgressBar(content);
        bar->setObjectName(QStringLiteral("orvoAliasProgress"));
        // Equal ends of the range turn the bar into a busy indicator without a percentage.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        col->addWidget(bar);
    }

    auto submit = [weak] {
        if (auto self = weak.lock()) self->save();
    };
    auto cancel = [weak, close] {
        if (auto self = weak.lock(); self && !self->saving_) close();
    };
    auto *cancelButton = makeOrvoButton(QStringLiteral("取消"), "orvoAliasCancel", OrvoButtonRole::text, cancel);
    auto *saveButton = makeOrvoButton(QStringLiteral("儲存"), "orvoAliasSave", OrvoButtonRole::raised, submit);
    cancelButton->setEnabled(!saving_);
    saveButton->setEnabled(!saving_);

    CustomAlertDialog::Options o;
    o.title = CustomAlertDialog::titleLabel(number_ + QStringLiteral(" · 自訂名稱"));
    o.content = content;
    o.actions = {cancelButton, saveButton};
    o.maxContentWidth = kDialogWidth;
    o.growsWithContent = true;
    o.onSubmit = submit;
    o.onCancel = cancel;
    return new CustomAlertDialog(std::move(o));
}

// Returns at once while a save runs or after the closing. Both fields are set before changed(), so
// the rebuilt field and buttons are already disabled when the request starts.
void OrvoComputerAliasDialog::save() {
    if (saving_ || closed_) return;
    saving_ = true;
    error_.clear();
    changed();
    // The shared_ptr argument keeps the dialog alive until the rename has ended, even if it is
    // closed meanwhile.
    auto run = [](std::shared_ptr<OrvoComputerAliasDialog> self) -> QCoro::Task<void> {
        std::exception_ptr error;
        try {
            // The QPointer turns null when the controller is destroyed; the throw sends that case
            // down the same path as a failed rename.
            if (!self->controller_) throw std::runtime_error("the portal is gone");
            auto renamed = self->controller_->renameComputer(self->computerId_, self->name_->text(), self->account_);
            co_await renamed;
        } catch (...) {
            error = std::current_exception();
        }
        // Nobody is left to see the result once the dialog is closed, so it is dropped.
        if (self->closed_) co_return;
        self->saving_ = false;
        if (!error) {
            if (self->close_) self->close_();
            co_return;
        }
        const auto err = orvoErrorIn(error);
        self->error_ = err ? err->message() : QStringLiteral("名稱儲存失敗，請重試");
        self->changed();
    };
    runDetached(run(shared_from_this()), QStringLiteral("ORVO rename: "));
}

} // namespace velmora
