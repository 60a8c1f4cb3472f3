// Result decoders: each checks the type of a success reply's value.
// A value that breaks its rule throws BridgeError.
#pragma once

#include "generated_bridge/core_call_error.h"
#include "velmora_wire_value.hpp"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

inline void wire2api_unit(const WireValue &) {}
QString wire2api_String(const WireValue &raw);
bool wire2api_bool(const WireValue &raw);
std::optional<QString> wire2api_opt_String(const WireValue &raw);
size_t wire2api_usize(const WireValue &raw);
QStringList wire2api_StringList(const WireValue &raw);
double wire2api_f64(const WireValue &raw);
int32_t wire2api_i32(const WireValue &raw);
int64_t wire2api_i64(const WireValue &raw);
std::optional<int32_t> wire2api_opt_box_autoadd_i32(const WireValue &raw);
std::optional<bool> wire2api_opt_box_autoadd_bool(const WireValue &raw);
std::optional<QList<int32_t>> wire2api_opt_int_32_list(const WireValue &raw);

} // namespace velmora
