// Text and QVariant forms of posted values, for errors and logs.
#pragma once

#include "velmora_wire_value.hpp"

#include <QString>
#include <QVariant>

namespace velmora {

// "[1, E, m, null]": lists in brackets, texts as they are.
QString wireValueToText(const WireValue &value);
QVariant wireValueToVariant(const WireValue &value);

} // namespace velmora
