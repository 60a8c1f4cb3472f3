#include "common/widgets/slider_editors.h"
#include "common/ui_services.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// A slider over evenly spaced values: position i shows min + i × step.
struct SliderScale {
    double min, step;
    int steps;
    int positionOf(double value) const { return std::clamp(int(std::lround((value - min) / step)), 0, steps); }
    double valueAt(int position) const { return min + position * step; }
};

constexpr SliderScale kQualityScale{10, 5, 18};
constexpr SliderScale kMoreQualityScale{10, 10, 199};
constexpr SliderScale kFpsScale{5, 5, 23};
constexpr SliderScale kTrackpadScale{kMinTrackpadSpeed, 10, 99};

QSlider *makeSlider(const QString &name, QWidget *parent) {
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(name);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setMinimumWidth(160);
    return slider;
}

void placeOn(QSlider *slider, const SliderScale &scale, double value) {
    const QSignalBlocker quiet(slider);
    slider->setRange(0, scale.steps);
    slider->setValue(scale.positionOf(value));
}

class CustomImageQualityEditor : public QWidget {
public:
    CustomImageQualityEditor(const UiServices &services, CustomImageQualityEditorOptions o, QWidget *parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("customImageQualityEditor"));
        const double maxQuality = o.showMoreQuality ? 2000 : 100;
        quality_ = (o.initQuality < 10 || o.initQuality > maxQuality) ? 50 : o.initQuality;
        fps_ = (o.initFps < 5 || o.initFps > 120) ? 30 : o.initFps;
        more_ = quality_ > 100;
        auto clock = services.clock;
        if (o.setQuality) qualityDebounce_ = DebouncedValue<double>::create(clock, quality_, o.setQuality);
        if (o.setFps) fpsDebounce_ = DebouncedValue<double>::create(clock, fps_, o.setFps);

        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);

        auto *qualityRow = new QHBoxLayout;
        qualitySlider_ = makeSlider(QStringLiteral("qualitySlider"), this);
        qualitySlider_->setEnabled(bool(o.setQuality));
        qualityValue_ = new QLabel(this);
        qualityValue_->setObjectName(QStringLiteral("qualityValue"));
        qualityValue_->setMinimumWidth(48);
        qualityRow->addWidget(qualitySlider_, 1);
        qualityRow->addWidget(qualityValue_);
        qualityRow->addWidget(new QLabel(services.tr(QStringLiteral("Bitrate")), this));
        if (o.showMoreQuality) {
            auto *moreBox = new QCheckBox(services.tr(QStringLiteral("More")), this);
            moreBox->setObjectName(QStringLiteral("moreQuality"));
            moreBox->setChecked(more_);
            connect(moreBox, &QCheckBox::toggled, this, [this](bool on) { onMoreToggled(on); });
            qualityRow->addWidget(moreBox);
        }
        column->addLayout(qualityRow);
        connect(qualitySlider_, &QSlider::valueChanged, this, [this](int position) {
            quality_ = qualityScale().valueAt(position);
            showQuality();
            if (qualityDebounce_) qualityDebounce_->setValue(quality_);
        });
        placeOn(qualitySlider_, qualityScale(), quality_);
        showQuality();

        if (o.showFps) {
            auto *fpsRow = new QHBoxLayout;
            auto *fpsSlider = makeSlider(QStringLiteral("fpsSlider"), this);
            fpsSlider->setEnabled(bool(o.setFps));
            fpsValue_ = new QLabel(this);
            fpsValue_->setObjectName(QStringLiteral("fpsValue"));
            fpsValue_->setMinimumWidth(48);
            fpsRow->addWidget(fpsSlider, 1);
            fpsRow->addWidget(fpsValue_);
            fpsRow->addWidget(new QLabel(services.tr(QStringLiteral("FPS")), this));
            column->addLayout(fpsRow);
            placeOn(fpsSlider, kFpsScale, fps_);
            connect(fpsSlider, &QSlider::valueChanged, this, [this](int position) {
                fps_ = kFpsScale.valueAt(position);
                showFps();
                if (fpsDebounce_) fpsDebounce_->setValue(fps_);
            });
            showFps();
        }
    }

private:
    const SliderScale &qualityScale() const { return more_ ? kMoreQualityScale : kQualityScale; }
    void showQuality() { qualityValue_->setText(QString::number(std::lround(quality_)) + QLatin1Char('%')); }
    void showFps() { fpsValue_->setText(QString::number(std::lround(fps_))); }

    void onMoreToggled(bool on) {
        more_ = on;
        if (!on && quality_ > 100) quality_ = 100;
        placeOn(qualitySlider_, qualityScale(), quality_);
        showQuality();
        // A quality cut to 100 is reported; an unchanged one is not.
        if (qualityDebounce_) qualityDebounce_->setValue(quality_);
    }

    double quality_ = 50, fps_ = 30;
    bool more_ = false;
    std::shared_ptr<DebouncedValue<double>> qualityDebounce_, fpsDebounce_;
    QSlider *qualitySlider_ = nullptr;
    QLabel *qualityValue_ = nullptr;
    QLabel *fpsValue_ = nullptr;
};

} // namespace

QWidget *customImageQualityEditor(const UiServices &services, CustomImageQualityEditorOptions options,
                                  QWidget *parent) {
    return new CustomImageQualityEditor(services, std::move(options), parent);
}

// ---------------------------------------------------------------- trackpad speed

std::optional<int> wholeNumberOf(const QString &text) {
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

TrackpadSpeedEditor::TrackpadSpeedEditor(const UiServices &services, Options options, QWidget *parent)
    : QWidget(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("trackpadSpeedEditor"));
    if (!options_.speed) options_.speed = std::make_shared<SimpleWrapper<int>>(SimpleWrapper<int>{100});
    if (options_.onDebouncer)
        debouncerSpeed_ = DebouncedValue<int>::create(services.clock, options_.speed->value, options_.onDebouncer);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    slider_ = makeSlider(QStringLiteral("trackpadSpeedSlider"), this);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("trackpadSpeedField"));
    field_->setFixedWidth(56);
    field_->setAlignment(Qt::AlignCenter);
    field_->installEventFilter(this);
    row->addWidget(slider_, 1);
    row->addWidget(field_);
    row->addWidget(new QLabel(QStringLiteral("%"), this));

    showOnSlider(options_.speed->value);
    if (field_->text().isEmpty()) field_->setText(QString::number(options_.speed->value));
    connect(slider_, &QSlider::valueChanged, this,
            [this](int position) { updateSpeed(int(std::lround(kTrackpadScale.valueAt(position)))); });
    connect(field_, &QLineEdit::textEdited, this, [this](const QString &text) { onFieldEdited(text); });
}

bool TrackpadSpeedEditor::eventFilter(QObject *watched, QEvent *event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // The field's Enter is the editor's own: it never also reaches
            // the dialog around it.
            onEnter();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TrackpadSpeedEditor::showOnSlider(int speed) {
    const QSignalBlocker quiet(slider_);
    slider_->setRange(0, kTrackpadScale.steps);
    slider_->setValue(kTrackpadScale.positionOf(speed));
}

void TrackpadSpeedEditor::updateSpeed(int n) {
    const int speed = std::clamp(n, kMinTrackpadSpeed, kMaxTrackpadSpeed);
    options_.speed->value = speed;
    field_->setText(QString::number(speed));
    showOnSlider(speed);
    if (debouncerSpeed_) debouncerSpeed_->setValue(speed);
    if (options_.onTextChanged) options_.onTextChanged(field_->text());
}

void TrackpadSpeedEditor::onFieldEdited(const QString &text) {
    if (options_.onTextChanged) options_.onTextChanged(text);
    // Typing moves the slider but reports nothing: Enter does.
    if (auto n = wholeNumberOf(text); n && *n >= kMinTrackpadSpeed && *n <= kMaxTrackpadSpeed) {
        options_.speed->value = *n;
        showOnSlider(*n);
    }
}

void TrackpadSpeedEditor::onEnter() {
    const QString text = field_->text();
    if (options_.onSubmit) {
        options_.onSubmit(text);
        return;
    }
    if (options_.onTextChanged) return;
    if (auto n = wholeNumberOf(text)) updateSpeed(*n);
}

} // namespace velmora
