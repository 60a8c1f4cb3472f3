// The status pill of the portal screens.
#pragma once

#include <QColor>
#include <QWidget>

namespace velmora {

// A dot and a label in the tone's colour on a 12 % tint of it.
class OrvoTag : public QWidget {
    Q_OBJECT
public:
    OrvoTag(QString label, QColor baseTone, QWidget *parent = nullptr);
    const QString &label() const { return label_; }
    // The colour of dot and label for the look it is shown with.
    QColor color() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString label_;
    QColor base_;
};

} // namespace velmora
