/*
 * Builds dialog buttons in a filled and an outlined look and gives one kind a countdown. Both
 * kinds get their style through a callback that follows the palette's darkness. A plain button
 * receives its action once, at creation, while the countdown button keeps it in a member that a
 * click and the timeout each read when they fire. The countdown starts in the constructor, not
 * when the button is first shown.
 */
#include "common/widgets/dialog_buttons.h"

#include "common/widgets/live_text.h"
#include "common/widgets/palette_look.h"

namespace velmora {

namespace {

// Among rules of equal weight the later one wins in a Qt style sheet, so pressed must stay after
// hover. Focus changes only the colour of the 1px border, which keeps the button's size steady.
QString buttonStyle(bool outline, bool dark) {
    if (outline) {
        return dark ? QStringLiteral("QPushButton{background:#24252B;color:rgba(255,255,255,178);border:1px solid "
                                     "rgba(255,255,255,31);"
                                     "border-radius:8px;padding:7px 18px;font-size:14px;}"
                                     "QPushButton:hover{background:#2D2E35;}"
                                     "QPushButton:focus{border:1px solid #0071FF;}"
                                     "QPushButton:disabled{color:rgba(255,255,255,100);}")
                    : QStringLiteral("QPushButton{background:#EFEFF2;color:rgba(0,0,0,222);border:1px solid #E2E2E6;"
                                     "border-radius:8px;padding:7px 18px;font-size:14px;}"
                                     "QPushButton:hover{background:#E0E0E0;}"
                                     "QPushButton:focus{border:1px solid #0071FF;}"
                                     "QPushButton:disabled{color:rgba(0,0,0,97);}");
    }
    return dark
               ? QStringLiteral("QPushButton{background:#0071FF;color:white;border:1px solid #0071FF;border-radius:8px;"
                                "padding:7px 18px;font-size:14px;}"
                                "QPushButton:hover{background:#1A80FF;}"
                                "QPushButton:pressed{background:#005FD6;}"
                                "QPushButton:focus{border:1px solid white;}"
                                "QPushButton:disabled{background:rgba(255,255,255,26);color:rgba(255,255,255,178);"
                                "border-color:transparent;}")
               : QStringLiteral("QPushButton{background:#0071FF;color:white;border:1px solid #0071FF;border-radius:8px;"
                                "padding:7px 18px;font-size:14px;}"
                                "QPushButton:hover{background:#1A80FF;}"
                                "QPushButton:pressed{background:#005FD6;}"
                                "QPushButton:focus{border:1px solid #003F8F;}"
                                "QPushButton:disabled{background:#B8D4F8;color:white;border-color:transparent;}");
}

void styleButton(QPushButton *button, bool outline, const QString &extra) {
    // Each call replaces the whole sheet, so extra is appended again every time; coming last, it
    // wins over base rules of equal weight.
    followPaletteDarkness(
        button, [button, outline, extra](bool dark) { button->setStyleSheet(buttonStyle(outline, dark) + extra); });
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setProperty("velmoraOutline", outline);
}

} // namespace

QPushButton *dialogButton(const UiServices &services, const QString &label, std::function<void()> onPressed,
                          const DialogButtonOptions &options, QWidget *parent) {
    auto *button = new QPushButton(parent);
    liveText(services, button, label);
    if (!options.icon.isNull()) button->setIcon(options.icon);
    styleButton(button, options.isOutline, options.styleSheet);
    // Calling an empty std::function throws, so without an action the button is disabled and no
    // handler is connected.
    button->setEnabled(bool(onPressed));
    if (onPressed) QObject::connect(button, &QPushButton::clicked, button, [onPressed] { onPressed(); });
    return button;
}

CountDownButton::CountDownButton(const UiServices &services, QString text, std::function<void()> onPressed,
                                 int submitTimeout, bool submitOnTimeout, QWidget *parent)
    : QPushButton(parent), services_(services), text_(std::move(text)), onPressed_(std::move(onPressed)),
      count_(submitTimeout), submitOnTimeout_(submitOnTimeout), timer_(services.uiClock().createTimer(false)) {
    styleButton(this, true, {});
    setEnabled(bool(onPressed_));
    connect(this, &QPushButton::clicked, this, [this] {
        // Runs a copy, because the action may call setOnPressed or delete the button, which would
        // destroy the stored function while it runs.
        if (auto action = onPressed_) action();
    });
    updateLabel();
    timer_->onTimeout = [this] { tick(); };
    timer_->start(1000);
}

// The click handler reads the member, so nothing needs reconnecting, and the count carries on from
// where it is.
void CountDownButton::setOnPressed(std::function<void()> onPressed) {
    onPressed_ = std::move(onPressed);
    setEnabled(bool(onPressed_));
}

void CountDownButton::showEvent(QShowEvent *event) {
    QPushButton::showEvent(event);
    everShown_ = true;
}

// With a timeout of 2 the label starts at 2s, the first tick shows 1s, the second 0s, and the
// third runs the action.
void CountDownButton::tick() {
    // A button whose dialog was closed (hidden until it is deleted) never
    // presses itself.
    if (everShown_ && !isVisible()) {
        timer_->stop();
        return;
    }
    if (count_ > 0) {
        --count_;
        updateLabel();
        return;
    }
    // Stopped first, so an action that runs its own event loop is not started again by a later
    // tick.
    timer_->stop();
    if (submitOnTimeout_)
        if (auto action = onPressed_) action();
}

// The number goes into the suffix alone, so a %1 inside the translated text is left untouched.
void CountDownButton::updateLabel() { setText(services_.tr(text_) + QStringLiteral(" (%1s)").arg(count_)); }

} // namespace velmora
