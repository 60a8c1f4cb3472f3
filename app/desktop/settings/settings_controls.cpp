/*
 * Builds settings rows, cards, buttons and drop-downs from Qt widgets and passes the user's
 * choices to callbacks given at construction. In the radio and check rows, a click on the inner
 * button and a press elsewhere on the row meet in one private method, which sets the button's look
 * before it calls out. The drop-down filters its signal in the same way and reports only a changed
 * text. Callbacks are copied before these calls, because the owner may respond by replacing the
 * widgets.
 */
#include "desktop/settings/settings_controls.h"

#include "common/small_functions.h"
#include "common/ui_services.h"
#include "common/widgets/palette_look.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {
namespace {

constexpr int kIndent = 30;

// Changes the palette only when disabledTextColor yields a colour; otherwise the label keeps the
// palette it already has.
void greyUnless(QLabel *label, bool enabled) {
    if (const auto grey = disabledTextColor(label, enabled)) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, *grey);
        label->setPalette(p);
    }
}

QFont sized(QFont f, int px) {
    f.setPixelSize(px);
    return f;
}

} // namespace

SettingsRadio::SettingsRadio(const UiServices &services, const QString &value, const QString &groupValue,
                             const QString &label, std::function<void(const QString &)> onChanged, QWidget *parent)
    : QWidget(parent), value_(value), onChanged_(std::move(onChanged)) {
    // The object name uses the untranslated value, so a lookup by name does not depend on the
    // language.
    setObjectName(QStringLiteral("SettingsRadio_") + value);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    radio_ = new QRadioButton(this);
    // The group's value decides the selection, not Qt's exclusive groups.
    radio_->setAutoExclusive(false);
    radio_->setChecked(value == groupValue);
    radio_->setEnabled(bool(onChanged_));
    label_ = new QLabel(services.tr(label), this);
    label_->setFont(sized(label_->font(), 15));
    greyUnless(label_, bool(onChanged_));
    row->addWidget(radio_);
    row->addWidget(label_, 1);
    connect(radio_, &QRadioButton::clicked, this, [this] { choose(); });
}

// Presses on the label reach the row because a plain QLabel ignores them, while an enabled radio
// consumes its own left press and comes in through clicked. One click therefore reports once.
void SettingsRadio::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) choose();
    QWidget::mousePressEvent(event);
}

void SettingsRadio::choose() {
    if (!onChanged_) return;
    // With auto-exclusion off, clicking an already selected radio unchecks it, so the mark is set
    // again here. The value is reported in that case too.
    radio_->setChecked(true);
    // The callback may rebuild the page that holds this row.
    auto report = onChanged_;
    report(value_);
}

SettingsCard::SettingsCard(const UiServices &services, const QString &title, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SettingsCard_") + title);
    setMaximumWidth(540);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 8, 0, 8);
    col->setSpacing(4);
    title_ = new QLabel(services.tr(title), this);
    title_->setFont(sized(title_->font(), 20));
    col->addWidget(title_);
    column_ = col;
}

void SettingsCard::add(QWidget *child) {
    child->setParent(this);
    column_->addWidget(child);
}

QPushButton *settingsButton(const UiServices &services, const QString &label, std::function<void()> action,
                            SettingsButtonOptions options, QWidget *parent) {
    auto *button = new QPushButton(services.tr(label), parent);
    button->setObjectName(QStringLiteral("SettingsButton_") + label);
    button->setEnabled(options.enabled);
    if (!options.style.isEmpty()) button->setStyleSheet(options.style);
    if (!options.tip.isEmpty()) button->setToolTip(services.tr(options.tip));
    // The action is connected only if the button starts out enabled. Enabling it later with
    // setEnabled(true) gives a button that does nothing.
    if (options.enabled && action) QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
    return button;
}

SubLabeledRow::SubLabeledRow(const UiServices &services, const QString &label, QWidget *child, bool enabled,
                             QWidget *parent)
    : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kIndent, 0, 0, 0);
    label_ = new QLabel(services.tr(label) + QStringLiteral(": "), this);
    greyUnless(label_, enabled);
    row->addWidget(label_);
    child->setParent(this);
    child->setEnabled(enabled);
    row->addWidget(child);
    row->addStretch(1);
}

// The holder must have either no layout or a QVBoxLayout, since a widget accepts only one layout
// and a second would not be installed.
QVBoxLayout *emptiedColumn(QWidget *holder) {
    auto *col = qobject_cast<QVBoxLayout *>(holder->layout());
    if (!col) {
        col = new QVBoxLayout(holder);
        col->setContentsMargins(0, 0, 0, 0);
    }
    while (QLayoutItem *item = col->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt hands the item over to the caller. Deleting it frees only the layout's entry, not
        // the widget it pointed to, which is why the widget gets its own deleteLater.
        delete item;
    }
    return col;
}

SettingsCheckRow::SettingsCheckRow(const UiServices &services, const QString &label, bool checked, bool enabled,
                                   std::function<void(bool)> onToggle, QWidget *extra, QWidget *parent)
    : QWidget(parent), enabled_(enabled), onToggle_(std::move(onToggle)), extra_(extra) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    box_ = new QCheckBox(this);
    box_->setEnabled(enabled);
    row->addWidget(box_);
    if (extra_) {
        extra_->setParent(this);
        row->addWidget(extra_);
    }
    label_ = new QLabel(services.tr(label), this);
    label_->setWordWrap(true);
    greyUnless(label_, enabled);
    row->addWidget(label_, 1);
    // Runs after extra has its parent, because showing a parentless widget would open it as a
    // separate window.
    setChecked(checked);
    connect(box_, &QCheckBox::clicked, this, [this] { toggle(); });
}

// The one place where checked_ changes after construction. It does not call onToggle_, as clicked
// is not emitted for changes made in code, so an owner may call it from inside its own handler.
void SettingsCheckRow::setChecked(bool checked) {
    checked_ = checked;
    box_->setChecked(checked);
    if (extra_) extra_->setVisible(checked);
}

bool SettingsCheckRow::isChecked() const { return checked_; }

void SettingsCheckRow::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) toggle();
    QWidget::mousePressEvent(event);
}

void SettingsCheckRow::toggle() {
    // The box's own click has flipped it already: it shows the kept state
    // until the owner reports the outcome.
    box_->setChecked(checked_);
    if (!enabled_ || !onToggle_) return;
    auto ask = onToggle_;
    ask(!checked_);
}

SettingsComboBox::SettingsComboBox(Options options, QWidget *parent) : QWidget(parent), options_(std::move(options)) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    combo_ = new QComboBox(this);
    combo_->setFixedHeight(42);
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo_->setMinimumContentsLength(12);
    combo_->setStyleSheet(QStringLiteral("QComboBox{border:1px solid %1;border-radius:8px;padding:0 10px;}")
                              .arg(options_.enabled ? QStringLiteral("palette(mid)") : QStringLiteral("lightgrey")));
    for (const QString &v : options_.values) combo_->addItem(v);
    const auto it = std::find(options_.keys.begin(), options_.keys.end(), options_.initialKey);
    shown_ = it == options_.keys.end() ? 0 : int(it - options_.keys.begin());
    // The lists may differ in length. With three keys, two values and the third key as initialKey,
    // shown_ is 2 and the combo stays on its first entry; onActivated then finds no shown text to
    // compare with and reports whichever entry is picked.
    if (shown_ < combo_->count()) combo_->setCurrentIndex(shown_);
    combo_->setEnabled(options_.enabled);
    row->addWidget(combo_, 1);
    // Unlike currentIndexChanged, activated comes only from the user, so the setCurrentIndex above
    // reports nothing. It also fires when the current entry is picked again, which onActivated
    // filters out.
    connect(combo_, &QComboBox::activated, this, [this](int index) { onActivated(index); });
}

void SettingsComboBox::onActivated(int index) {
    if (index < 0 || index >= int(options_.values.size())) return;
    const QString &chosen = options_.values[size_t(index)];
    // Compares texts, not indexes. With values A, B, A and the first shown, picking the third
    // returns here; picking it while B is shown goes on and reports keys[0].
    if (shown_ < int(options_.values.size()) && chosen == options_.values[size_t(shown_)]) return;
    shown_ = index;
    // Repeated texts report the key of the first of them.
    const auto first = std::find(options_.values.begin(), options_.values.end(), chosen);
    const size_t at = size_t(first - options_.values.begin());
    if (options_.onChanged && at < options_.keys.size()) {
        auto report = options_.onChanged;
        report(options_.keys[at]);
    }
}

} // namespace velmora
