/*
 * Asks for a confirmation in an overlay and suspends the caller until that overlay is closed. The
 * builder makes the widgets when the dialog manager calls it and ties the buttons and the dialog's
 * own submit and cancel to the same two functions. Both end in close, whose bool is dropped at the
 * end, so the caller learns of a confirmation only through onConfirm.
 */
#include "desktop/widgets/ab_dialogs.h"

#include "common/common.h"
#include "common/widgets/dialog.h"
#include "desktop/window_helpers.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace velmora {

namespace {

const QByteArray kDeleteIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">
<path d="M6 19c0 1.1.9 2 2 2h8c1.1 0 2-.9 2-2V7H6v12zM19 4h-3.5l-1-1h-5l-1 1H5v2h14V4z" fill="currentColor"/></svg>)";

// The title line elides itself to the width it gets.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QString text) : full_(std::move(text)) {
        // Plain text keeps a title with markup characters from being read as rich text. The
        // minimum width of 1 lets the layout squeeze the label below its text width, and the
        // tooltip still gives the whole title.
        setTextFormat(Qt::PlainText);
        setMinimumWidth(1);
        setToolTip(full_);
    }
    const QString &fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent *e) override {
        QLabel::resizeEvent(e);
        // The text is cut anew from full_, not from what is shown, so letters come back when the
        // label grows.
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    }
    // The width comes from the full title. Taken from the shown text it would shrink with each
    // cut, and the label would not ask for its full width again.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(full_), QLabel::sizeHint().height()}; }

private:
    QString full_;
};

} // namespace

QCoro::Task<void> deleteConfirmDialog(AppInstance &app, std::function<QCoro::Task<void>()> onConfirm, QString title) {
    OverlayDialogManager &dialogs = globalDialogManager(app);
    const UiServices services = dialogs.services();
    // The captures are copies, so the builder and the callbacks made in it don't depend on this
    // function's parameters.
    OverlayDialogManager::Builder<bool> builder = [services, onConfirm, title](std::function<void()>,
                                                                                OverlayDialogManager::Close<bool> close,
                                                                                QWidget *) -> QWidget * {
        auto *titleRow = new QWidget;
        titleRow->setObjectName(QStringLiteral("deleteConfirmTitle"));
        auto *row = new QHBoxLayout(titleRow);
        row->setContentsMargins(0, 0, 0, 0);
        auto *icon = new QLabel(titleRow);
        icon->setPixmap(svgPixmap(kDeleteIcon, Qt::red, 22));
        row->addWidget(icon);
        auto *label = new ElidedLabel(title);
        label->setObjectName(QStringLiteral("deleteConfirmText"));
        row->addWidget(label, 1);
        // The OK button and onSubmit each get a copy of confirm. The shared flag makes them act as
        // one, so a double click or a click followed by a submit runs onConfirm once.
        auto busy = std::make_shared<bool>(false);
        std::function<void()> confirm = [onConfirm, close, busy] {
            if (*busy) return;
            *busy = true;
            // The function and close are passed as parameters so that they live in the coroutine
            // frame, even if the dialog and its copies of confirm go away during the wait.
            auto run = [](std::function<QCoro::Task<void>()> onConfirm,
                          OverlayDialogManager::Close<bool> close) -> QCoro::Task<void> {
                auto confirmed = onConfirm();
                co_await confirmed;
                close(true);
            };
            runDetached(run(onConfirm, close), QStringLiteral("delete: "));
        };
        std::function<void()> cancel = [close] { close(false); };
        DialogButtonOptions outlined;
        outlined.isOutline = true;
        auto *cancelButton = dialogButton(services, QStringLiteral("Cancel"), cancel, outlined);
        cancelButton->setObjectName(QStringLiteral("deleteConfirmCancel"));
        auto *okButton = dialogButton(services, QStringLiteral("OK"), confirm);
        okButton->setObjectName(QStringLiteral("deleteConfirmOk"));
        CustomAlertDialog::Options o;
        o.title = titleRow;
        o.actions = {cancelButton, okButton};
        o.maxContentWidth = 500;
        o.onSubmit = confirm;
        o.onCancel = cancel;
        return new CustomAlertDialog(o);
    };
    auto shown = dialogs.show<bool>(std::move(builder));
    co_await shown;
}

} // namespace velmora
