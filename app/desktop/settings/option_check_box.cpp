/*
 * Shows one boolean option as a check box with a wrapping label and keeps the box in step with the
 * store. The constructor fills the box from the stored value. A click on the box or a left press
 * on the row both end in changeTo, which shows the new state at once and starts writeThenReread.
 * That coroutine writes, reads the store back and shows what it finds, so the store decides the
 * final state. While writing_ is set, further changes are refused.
 */
#include "desktop/settings/option_check_box.h"

#include "common/option_helpers.h"
#include "common/small_functions.h"
#include "common/widgets/palette_look.h"
#include "desktop/instance_services.h"
#include "platform/async_util.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>

#include <exception>

namespace velmora {

OptionCheckBox::OptionCheckBox(AppInstance &app, const QString &label, const QString &key,
                               OptionCheckBoxOptions options, QWidget *parent)
    : QWidget(parent), app_(app), key_(key), options_(std::move(options)) {
    setObjectName(QStringLiteral("OptionCheckBox_") + key);
    // Has to come before isChangeable and the label colour below read the flag, or a row with a
    // fake value would accept clicks.
    if (options_.fakeValue) options_.enabled = false;
    fixed_ = isOptionFixed(app_, key_);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    box_ = new QCheckBox(this);
    box_->setEnabled(isChangeable());
    label_ = new QLabel(uiServicesOf(app_).tr(label), this);
    label_->setWordWrap(true);
    // Only a row the caller disabled looks disabled; a fixed key keeps the
    // normal colour so the deployment's choice reads as a plain setting.
    if (const auto grey = disabledTextColor(this, options_.enabled)) {
        QPalette p = label_->palette();
        p.setColor(QPalette::WindowText, *grey);
        label_->setPalette(p);
    }
    row->addWidget(box_);
    row->addWidget(label_, 1);
    if (options_.fakeValue) box_->setChecked(*options_.fakeValue);
    else show(readStored());
    // clicked comes from user action and not from setChecked, so show and changeTo can set the box
    // without starting another write.
    connect(box_, &QCheckBox::clicked, this, [this](bool checked) { changeTo(checked); });
}

bool OptionCheckBox::isChangeable() const { return options_.enabled && !fixed_ && !writing_; }

void OptionCheckBox::mousePressEvent(QMouseEvent *event) {
    // The whole row toggles, as its box does.
    if (event->button() == Qt::LeftButton && isChangeable()) changeTo(!box_->isChecked());
    QWidget::mousePressEvent(event);
}

bool OptionCheckBox::readStored() const {
    if (options_.optGetter) return options_.optGetter(key_);
    return options_.isServer ? mainGetBoolOptionSync(app_, key_) : mainGetLocalBoolOptionSync(app_, key_);
}

// With reverse, a stored true shows unticked; ticking that box makes changeTo pass false to the
// store, so the two inversions cancel out.
void OptionCheckBox::show(bool stored) { box_->setChecked(options_.reverse ? !stored : stored); }

void OptionCheckBox::changeTo(bool shown) {
    if (!isChangeable()) return;
    box_->setChecked(shown);
    runDetached(writeThenReread(this, options_.reverse ? !shown : shown),
                QStringLiteral("Failed to write an option: "));
}

// Static with a QPointer because the row may be destroyed while the write is awaited; self has to
// be tested again before it is used after that.
QCoro::Task<void> OptionCheckBox::writeThenReread(QPointer<OptionCheckBox> self, bool stored) {
    // One write at a time: the box shows what the store holds after each.
    self->writing_ = true;
    self->box_->setEnabled(false);
    AppInstance &app = self->app_;
    const QString key = self->key_;
    const bool isServer = self->options_.isServer;
    auto setter = self->options_.optSetter;
    QCoro::Task<void> write = setter     ? setter(key, stored)
                              : isServer ? mainSetBoolOption(app, key, stored)
                                         : mainSetLocalBoolOption(app, key, stored);
    // Kept until the row is usable and correct again, then rethrown to the caller.
    std::exception_ptr failure;
    try {
        co_await write;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Cleared before isChangeable is asked, since a set flag would leave the box disabled.
    self->writing_ = false;
    self->box_->setEnabled(self->isChangeable());
    // A refused write shows the old value again.
    const bool readBack = self->readStored();
    self->show(readBack);
    if (!failure && self->options_.update) self->options_.update(readBack);
    if (failure) std::rethrow_exception(failure);
}

} // namespace velmora
