/*
 * Builds the text fields of dialogs and keeps each line edit in step with a shared TextController.
 * Typed text passes through the formatters, goes back into the edit if they changed it, and then
 * reaches the controller; text set on the controller travels the other way into the edit.
 * Comparing old and new text at both ends stops the two from calling each other forever. The
 * password field wraps a plain field and switches its echo mode from an eye action.
 */
#include "common/widgets/dialog_fields.h"

#include "common/widgets/dialog_frame.h"
#include "common/widgets/live_text.h"
#include "common/widgets/palette_look.h"
#include "common/widgets/svg_icon.h"

#include <QAction>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Asks the window for its focus widget instead of calling hasFocus, so the answer also holds while
// the window is not the active one.
bool holdsFocus(QWidget *scope) {
    QWidget *f = scope->window()->focusWidget();
    return f && (f == scope || scope->isAncestorOf(f));
}

const QByteArray kLock =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="5" y="10.5" width="14" height="10" rx="2" fill="currentColor"/><path d="M8.5 10.5V7.5a3.5 3.5 0 0 1 7 0v3" fill="none" stroke="currentColor" stroke-width="2"/></svg>)";
const QByteArray kEye =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M2 12s3.6-6.5 10-6.5S22 12 22 12s-3.6 6.5-10 6.5S2 12 2 12z" fill="none" stroke="currentColor" stroke-width="1.8"/><circle cx="12" cy="12" r="3" fill="currentColor"/></svg>)";
const QByteArray kEyeOff =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M2 12s3.6-6.5 10-6.5S22 12 22 12s-3.6 6.5-10 6.5S2 12 2 12z" fill="none" stroke="currentColor" stroke-width="1.8"/><circle cx="12" cy="12" r="3" fill="currentColor"/><path d="M4 4l16 16" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/></svg>)";

} // namespace

// Compares with the ASCII range, so digits of other scripts are dropped too: "1a2" becomes "12".
// The old text is ignored.
InputFormatter digitsOnlyFormatter() {
    return [](const QString &, const QString &text) {
        QString out;
        for (QChar c : text)
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) out += c;
        return out;
    };
}

DialogTextField::DialogTextField(Options options, QWidget *parent)
    : QWidget(parent), controller_(options.controller ? options.controller : std::make_shared<TextController>()),
      formatters_(std::move(options.inputFormatters)) {
    setObjectName(QStringLiteral("dialogTextField"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 4, 0, 4);
    v->setSpacing(4);

    if (!options.title.isEmpty()) {
        auto *label = new QLabel;
        label->setObjectName(QStringLiteral("fieldLabel"));
        label->setTextFormat(Qt::PlainText);
        if (options.words) liveText(*options.words, label, options.title);
        else label->setText(options.title);
        QFont f = label->font();
        f.setPixelSize(13);
        label->setFont(f);
        v->addWidget(label);
    }

    edit_ = new QLineEdit;
    edit_->setObjectName(QStringLiteral("fieldInput"));
    if (options.words && !options.hintText.isEmpty()) livePlaceholder(*options.words, edit_, options.hintText);
    else edit_->setPlaceholderText(options.hintText);
    // Set before the signals are connected, so the starting text does not pass through the
    // formatters.
    edit_->setText(controller_->text());
    if (options.maxLength > 0) edit_->setMaxLength(options.maxLength);
    if (!options.prefixIcon.isNull()) edit_->addAction(options.prefixIcon, QLineEdit::LeadingPosition);
    if (options.suffixAction) {
        // The edit becomes the owner, so the action is deleted along with it.
        options.suffixAction->setParent(edit_);
        edit_->addAction(options.suffixAction, QLineEdit::TrailingPosition);
    }
    followPaletteDarkness(edit_, [edit = edit_](bool dark) {
        edit->setStyleSheet(
            dark ? QStringLiteral("QLineEdit{background:#24252B;border:1px solid #3A3B42;border-radius:8px;"
                                  "padding:6px 8px;font-size:14px;lineedit-password-character:8226;}"
                                  "QLineEdit:focus{border:1px solid #0071FF;}")
                 : QStringLiteral("QLineEdit{background:#EFEFF2;border:1px solid #E2E2E6;border-radius:8px;"
                                  "padding:6px 8px;font-size:14px;lineedit-password-character:8226;}"
                                  "QLineEdit:focus{border:1px solid #0071FF;}"));
        // The hint stands out from the field's own background, whatever
        // palette the page under the dialog carries.
        QPalette pal = edit->palette();
        pal.setColor(QPalette::PlaceholderText, dark ? QColor(255, 255, 255, 128) : QColor(0, 0, 0, 110));
        edit->setPalette(pal);
    });
    setObscureText(options.obscureText);
    v->addWidget(edit_);

    if (!options.helperText.isEmpty()) {
        auto *helper = new QLabel;
        helper->setObjectName(QStringLiteral("fieldHelper"));
        helper->setTextFormat(Qt::PlainText);
        helper->setText(options.helperText);
        helper->setWordWrap(true);
        QFont f = helper->font();
        f.setPixelSize(12);
        helper->setFont(f);
        // Caps the helper at the height of eight lines, so a long text cannot stretch the dialog
        // without limit.
        helper->setMaximumHeight(QFontMetrics(f).lineSpacing() * 8);
        v->addWidget(helper);
    }

    error_ = new QLabel;
    error_->setObjectName(QStringLiteral("fieldError"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignLeft);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setStyleSheet(QStringLiteral("color:#E04F5F;"));
    QFont ef = error_->font();
    ef.setPixelSize(12);
    error_->setFont(ef);
    v->addWidget(error_);
    // Called after the label has joined the layout, and so has a parent; showing it without one
    // would open it as a window of its own.
    setErrorText(options.errorText);

    // Formatters run in order, each taking the previous one's result. The old text they receive is
    // the same for all of them, as the controller is updated only at the end.
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString &typed) {
        QString text = typed;
        for (const auto &format : formatters_)
            if (format) text = format(controller_->text(), text);
        if (text != typed) {
            // Moves the cursor back by the number of characters removed. If "12a4" with the cursor
            // at 3 becomes "124", the cursor lands at 3 - 1 = 2, still before the 4.
            const int cursor = qMax(0, edit_->cursorPosition() - int(typed.size() - text.size()));
            // Without the block, setText would enter this handler again before the controller has
            // the new text.
            QSignalBlocker block(edit_);
            edit_->setText(text);
            edit_->setCursorPosition(qMin(cursor, int(text.size())));
        }
        controller_->setText(text);
    });
    // Text set from outside also fires the edit's textChanged, so it is formatted like typed text
    // and the result is written back to the controller. The controller may outlive the field; with
    // this as the context the connection ends with the field.
    connect(controller_.get(), &TextController::textChanged, this, [this](const QString &text) {
        if (edit_->text() != text) edit_->setText(text);
    });
}

void DialogTextField::setObscureText(bool obscure) {
    edit_->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
}

void DialogTextField::setErrorText(const QString &text) {
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
}

// isVisible also depends on the parents, so this returns an empty string while the field itself is
// not on screen.
QString DialogTextField::errorText() const { return error_->isVisible() ? error_->text() : QString(); }

void DialogTextField::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (focusAsked_) return;
    focusAsked_ = true;
    // A read-only field (the e-mail a code was sent to) is shown, not typed
    // in: taking the keyboard there would swallow the first keys meant for
    // the field below it.
    if (edit_->isReadOnly()) return;
    // Ask for focus once, when nothing in the dialog has it yet.
    QTimer::singleShot(0, this, [this] {
        // Climbs to the enclosing dialog, or to the topmost widget if there is none. When several
        // fields ask, the first one to run takes the focus and the others then find it held.
        QWidget *scope = this;
        while (scope->parentWidget() && !qobject_cast<CustomAlertDialog *>(scope)) scope = scope->parentWidget();
        if (!holdsFocus(scope)) edit_->setFocus(Qt::OtherFocusReason);
    });
}

DialogPasswordField::DialogPasswordField(const UiServices &services, Options options, QWidget *parent)
    : QWidget(parent), hideTip_(services.tr(QStringLiteral("Hide"))), showTip_(services.tr(QStringLiteral("Show"))) {
    setObjectName(QStringLiteral("dialogPasswordField"));
    // Created before the field, which takes it as its suffix action.
    eye_ = new QAction(this);
    eye_->setObjectName(QStringLiteral("passwordEye"));
    DialogTextField::Options o;
    o.title = options.title;
    o.hintText = options.hintText;
    // Passing the services makes the field treat title and hint as translation keys.
    o.words = services;
    o.obscureText = true;
    o.errorText = options.errorText;
    auto *lock = new QAction(this);
    lock->setObjectName(QStringLiteral("passwordLock"));
    o.suffixAction = eye_;
    o.controller = options.controller;
    o.keyboardType = KeyboardType::visiblePassword;
    field_ = new DialogTextField(std::move(o));
    field_->input()->addAction(lock, QLineEdit::LeadingPosition);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(field_);
    // Has to come after field_ is set, because updateEye uses it. The icons are made anew for the
    // colour, then the one matching the current state is put back.
    followPaletteDarkness(this, [this, lock](bool dark) {
        const QColor c = dark ? QColor(255, 255, 255, 160) : QColor(0, 0, 0, 140);
        lock->setIcon(svgIcon(kLock, c));
        openEye_ = svgIcon(kEye, c);
        closedEye_ = svgIcon(kEyeOff, c);
        updateEye();
    });
    connect(eye_, &QAction::triggered, this, [this] {
        shown_ = !shown_;
        updateEye();
    });
    updateEye();
    if (options.autoFocus) {
        // Unlike the request in showEvent, this one takes the focus even if another widget in the
        // dialog holds it. The QPointer turns null if the edit is deleted within the 50 ms.
        QPointer<QLineEdit> edit = field_->input();
        QTimer::singleShot(50, this, [edit] {
            if (edit) edit->setFocus(Qt::OtherFocusReason);
        });
    }
}

// The child field still exists here, since QWidget's own destructor deletes the children after
// this body has run.
DialogPasswordField::~DialogPasswordField() {
    if (field_->input()->hasFocus()) field_->input()->clearFocus();
}

// The icon shows the present state and the tip names what a click will do: while the password is
// readable, the eye is open and the tip says Hide.
void DialogPasswordField::updateEye() {
    eye_->setIcon(shown_ ? openEye_ : closedEye_);
    eye_->setToolTip(shown_ ? hideTip_ : showTip_);
    field_->setObscureText(!shown_);
}

} // namespace velmora
