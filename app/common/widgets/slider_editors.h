// The slider editors of a custom image quality (bitrate and frame rate) and
// of the trackpad speed, shared by the session dialogs and the settings.
// They own no storage: each change is reported through a callback one second
// after the last movement, so a dragged slider reports only where it ends.
#pragma once

#include "common/small_functions.h"
#include "common/ui_services.h"
#include "platform/clock.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QSlider;

namespace velmora {

// Holds the last value set and reports it once, delayMs after the last
// change; setting the value it holds does nothing. A report still pending
// when its owner goes is made all the same, so a last change is never lost.
template <typename T> class DebouncedValue : public std::enable_shared_from_this<DebouncedValue<T>> {
public:
    static std::shared_ptr<DebouncedValue> create(std::shared_ptr<UiClock> clock, T initial,
                                                  std::function<void(T)> onValue, int delayMs = 1000) {
        return std::shared_ptr<DebouncedValue>(
            new DebouncedValue(std::move(clock), std::move(initial), std::move(onValue), delayMs));
    }

    const T &value() const { return value_; }
    bool isPending() const { return timer_->isActive(); }

    void setValue(T value) {
        if (value == value_) return;
        value_ = std::move(value);
        pendingSelf_ = this->shared_from_this();
        timer_->stop();
        timer_->start(delayMs_);
    }

private:
    DebouncedValue(std::shared_ptr<UiClock> clock, T initial, std::function<void(T)> onValue, int delayMs)
        : clock_(std::move(clock)), timer_(clock_->createTimer(true)), value_(std::move(initial)),
          onValue_(std::move(onValue)), delayMs_(delayMs) {
        timer_->onTimeout = [this] {
            // Released once the report is made: the last owner may be gone.
            auto self = std::move(pendingSelf_);
            if (auto report = onValue_) report(value_);
        };
    }

    std::shared_ptr<UiClock> clock_;
    std::unique_ptr<UiTimer> timer_;
    T value_;
    std::function<void(T)> onValue_;
    int delayMs_;
    std::shared_ptr<DebouncedValue> pendingSelf_;
};

// ---------------------------------------------------------------- image quality

struct CustomImageQualityEditorOptions {
    double initQuality = 50; // a bitrate percentage
    double initFps = 30;
    std::function<void(double)> setQuality; // none: the quality slider is disabled
    std::function<void(double)> setFps;     // none: the frame-rate slider is disabled
    bool showFps = true;
    bool showMoreQuality = true; // offers qualities above 100 behind "More"
};

// Quality 10..100 in steps of 5 (10..2000 in steps of 10 with "More"), and
// the frame rate 5..120 in steps of 5. Unusable starting values become 50
// and 30. Children: "qualitySlider", "qualityValue", "moreQuality",
// "fpsSlider", "fpsValue".
QWidget *customImageQualityEditor(const UiServices &services, CustomImageQualityEditorOptions options,
                                  QWidget *parent = nullptr);

// ---------------------------------------------------------------- trackpad speed

constexpr int kMinTrackpadSpeed = 10;
constexpr int kMaxTrackpadSpeed = 1000;

// The number a text holds when it is a whole decimal number ("12", "-3"),
// else none ("", "abc", "12.5", " 12").
std::optional<int> wholeNumberOf(const QString &text);

// A speed slider (10..1000 in steps of 10) and a number field with "%".
class TrackpadSpeedEditor : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<SimpleWrapper<int>> speed; // read and written by the editor
        // The speed, one second after the last change.
        std::function<void(int)> onDebouncer;
        // Every text of the field, also after a slider move.
        std::function<void(const QString &)> onTextChanged;
        // Enter in the field: only this is called, with the field's text.
        std::function<void(const QString &)> onSubmit;
    };
    TrackpadSpeedEditor(const UiServices &services, Options options, QWidget *parent = nullptr);

    QSlider *slider() const { return slider_; }
    QLineEdit *field() const { return field_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The holder takes n limited to 10..1000, the field and the slider show
    // it, and it is reported.
    void updateSpeed(int n);
    void onFieldEdited(const QString &text);
    void onEnter();
    void showOnSlider(int speed);

    Options options_;
    std::shared_ptr<DebouncedValue<int>> debouncerSpeed_;
    QSlider *slider_;
    QLineEdit *field_;
};

} // namespace velmora
