// The rounded, framed column the account tabs put beside their lists.
#pragma once

#include <QWidget>

namespace velmora {

class SidePane : public QWidget {
    Q_OBJECT
public:
    SidePane(int width, QWidget *parent = nullptr);
    static constexpr int kRadius = 12;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace velmora
