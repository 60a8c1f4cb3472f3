// The busy indicator of loading dialogs.
#pragma once

#include <QWidget>

namespace velmora {

// The turning arc shown while something loads.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int angle_ = 0;
};

} // namespace velmora
