// A small circled "i" that carries a tip: drawn with the painter in the
// text colour of the palette, so it needs no font of its own (the circled
// letter is missing from the usual Latin fonts, and the first lookup of a
// fallback font for it costs the start several milliseconds).
#pragma once

#include <QWidget>

namespace velmora {

class InfoMark : public QWidget {
    Q_OBJECT
public:
    explicit InfoMark(QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace velmora
