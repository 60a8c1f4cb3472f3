// A small ring that fills clockwise from the top with a share of work done:
// a progress bar where a bar would not fit, as in a pill-shaped button.
#pragma once

#include <QWidget>

namespace velmora {

class CircularProgress : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgress(QWidget *parent = nullptr);

    // The share done, 0 to 1; anything else is held to that range, and a
    // value that is no number counts as nothing done.
    void setValue(double value);
    double value() const { return value_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double value_ = 0;
};

} // namespace velmora
