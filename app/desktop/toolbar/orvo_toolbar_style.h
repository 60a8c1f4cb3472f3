// The look of the session toolbar's labelled buttons: the face (an icon with
// an optional short label under it), the flag over a subtree that says
// whether labels are shown, the face's size, and the bar's dividers.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace velmora {

// Whether the toolbar buttons under a widget show their labels. The flag is
// set on an ancestor; faces below it follow it when it changes.
class OrvoToolbarLabels {
public:
    static void set(QWidget *subtree, bool shown);
    // The nearest flag above w; false without one.
    static bool of(const QWidget *w);
};

class OrvoToolbarStyle {
public:
    // 52 x 46 for a labelled face where labels are shown, else 36 x 36.
    static QSize faceSize(const QWidget *context, const std::optional<QString> &label);
};

class OrvoToolbarFace : public QWidget {
    Q_OBJECT
public:
    using IconBuilder = std::function<QPixmap(const QColor &colour, int size)>;
    OrvoToolbarFace(IconBuilder icon, std::optional<QString> label, std::optional<QColor> activeColor, bool danger,
                    QWidget *parent = nullptr);

    void setHovered(bool hovered);
    bool hovered() const { return hovered_; }
    bool labelShown() const;
    // The colours the face paints now.
    QColor background() const;
    QColor foreground() const;
    // Follows the labels flag of its place (called when the flag changes).
    void syncLabels();

    QSize sizeHint() const override;

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    IconBuilder icon_;
    std::optional<QString> label_;
    std::optional<QColor> activeColor_;
    bool danger_;
    bool hovered_ = false;
};

// A thin line between groups of toolbar items: across a horizontal bar a
// 1 x 26 line with 5 pixels either side, across a vertical bar 26 x 1.
class OrvoToolbarDivider : public QWidget {
    Q_OBJECT
public:
    explicit OrvoToolbarDivider(bool horizontal, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    bool horizontal_;
};

} // namespace velmora
