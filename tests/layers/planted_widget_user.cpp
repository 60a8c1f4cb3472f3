// A stand-in for a model that made a widget: the link check must find it.
#include <QLabel>

QWidget *plantedWidget() { return new QLabel(QStringLiteral("planted")); }
