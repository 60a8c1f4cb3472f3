// A card whose header always shows and whose detail shows only while it is
// expanded. A press on the header or on its arrow button opens or closes
// it; the detail itself takes presses of its own (to select its text).
// A new card is collapsed.
#pragma once

#include <QFrame>

class QHBoxLayout;
class QToolButton;

namespace velmora {

class ExpandingCard : public QFrame {
    Q_OBJECT
public:
    explicit ExpandingCard(QWidget *parent = nullptr);

    // Where the caller lays out the header's content; the arrow follows it.
    QHBoxLayout *header() const { return headerLayout_; }
    // The part shown only while expanded; the card owns it.
    void setDetail(QWidget *detail);
    QWidget *detail() const { return detail_; }

    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QToolButton *toggleButton() const { return toggle_; }

signals:
    void expandedChanged(bool expanded);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool onHeader(const QPoint &pos) const;

    QWidget *headerArea_;
    QHBoxLayout *headerLayout_;
    QToolButton *toggle_;
    QWidget *detail_ = nullptr;
    bool expanded_ = false;
    bool pressedOnHeader_ = false;
};

} // namespace velmora
