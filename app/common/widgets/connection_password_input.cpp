/*
 * Wraps the password field it is given, which may be null, in a layout without margins that makes
 * the holder its parent.
 */
#include "common/widgets/connection_password_input.h"

#include <QVBoxLayout>

namespace velmora {

ConnectionPasswordInput::ConnectionPasswordInput(QWidget *passwordField, QWidget *parent)
    : QWidget(parent), field_(passwordField) {
    setObjectName(QStringLiteral("connectionPasswordInput"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    if (field_) l->addWidget(field_);
}

} // namespace velmora
