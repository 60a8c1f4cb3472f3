// The custom-scale row of the display menu (minus, a slider whose left third
// covers 5..100 % and right two thirds 100..1000 %, plus), the logic behind
// it with its 300 ms debounce, the slider whose thumb prints its value, and
// the edge-scroll band slider (also on the settings page).
#pragma once

#include "platform/clock.h"

#include <QPointer>
#include <QSlider>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class FFI;

namespace custom_scale {
double mapPercentToPos(int percent);
int mapPosToPercent(double pos);
double snapNormalizedPos(double pos);
} // namespace custom_scale

// Holds the last value handed to it and applies a different one after a
// quiet spell; a cancelled one applies nothing more.
class ScaleDebouncer {
public:
    ScaleDebouncer(std::shared_ptr<UiClock> clock, int delayMs, int initial, std::function<void(int)> apply);
    void setValue(int v);
    void setHeld(int v) { held_ = v; }
    int held() const { return held_; }
    bool pending() const { return timer_->isActive(); }
    // Runs a pending apply now.
    void flush();
    void cancel();

private:
    std::unique_ptr<UiTimer> timer_;
    int delayMs_;
    int held_;
    bool cancelled_ = false;
    std::function<void(int)> apply_;
};

// The editing logic of a custom-scale view: what percent it shows, where its
// slider stands, and when a change reaches the session.
class CustomScaleControls {
public:
    CustomScaleControls(FFI &ffi, std::function<void(int)> onScaleChanged, std::shared_ptr<UiClock> clock,
                        std::function<void()> changed);
    ~CustomScaleControls();
    // Loads the stored percent; applies nothing.
    void initState(QObject *context);
    void nudgeScale(int step);
    void onSliderChanged(double pos);
    int scaleValue() const { return scaleValue_; }
    double sliderPos() const { return pos_; }
    bool pending() const { return debouncer_.pending(); }

private:
    void applyScale(int percent);
    QPointer<FFI> ffi_;
    std::function<void(int)> onScaleChanged_;
    std::function<void()> changed_;
    int scaleValue_ = 100;
    double pos_ = 0;
    ScaleDebouncer debouncer_;
};

// A slider from 0 to divisions whose thumb is a 52 x 24 box with the value.
class RectValueSlider : public QSlider {
    Q_OBJECT
public:
    RectValueSlider(int divisions, double min, double max, QString suffix,
                    std::function<int(double)> valueFormatter = {}, QWidget *parent = nullptr);
    // The exact position: a value set from outside is kept as it is, while
    // the user moves in steps of one division.
    double position() const { return pos_; }
    // Moves the thumb without telling positionChanged.
    void setPosition(double pos);
    // The text the thumb shows.
    QString thumbText() const;
    QSize sizeHint() const override { return {160, 28}; }

signals:
    // The user moved the thumb (pointer or keys).
    void positionChanged(double pos);

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    void setFromPointer(double x);
    double pos_ = 0;
    bool syncing_ = false;
    double min_, max_;
    QString suffix_;
    std::function<int(double)> formatter_;
};

class CustomScaleMenuControls : public QWidget {
    Q_OBJECT
public:
    CustomScaleMenuControls(FFI &ffi, std::function<void(int)> onScaleChanged = {},
                            std::shared_ptr<UiClock> clock = makeQtUiClock(), QWidget *parent = nullptr);
    ~CustomScaleMenuControls() override;
    CustomScaleControls &controls() { return *controls_; }
    RectValueSlider *slider() const { return slider_; }
    QWidget *decreaseButton() const { return decrease_; }
    QWidget *increaseButton() const { return increase_; }

private:
    void showValue(int percent, double pos);
    std::unique_ptr<CustomScaleControls> controls_;
    RectValueSlider *slider_;
    QWidget *decrease_;
    QWidget *increase_;
};

// The edge-scroll band, 20..150 px; without onChanged the slider is disabled.
class EdgeThicknessControl : public QWidget {
    Q_OBJECT
public:
    EdgeThicknessControl(double value, std::function<void(double)> onChanged, QWidget *parent = nullptr);
    RectValueSlider *slider() const { return slider_; }

private:
    RectValueSlider *slider_;
};

} // namespace velmora
