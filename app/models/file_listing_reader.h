// A folder listing read straight from its JSON text into records. A peer's
// folder may hold a hundred thousand entries: one pass over the text costs
// a fraction of parsing a JSON document and copying every field out of it.
#pragma once

#include "models/file_records.h"

#include <string_view>

namespace velmora {

// The listing of a text: as FileDirectory::fromJson of its parsed document
// (the same keys required with the same types, other keys ignored, the
// last of repeated keys taken), with the nesting limit of every outside
// JSON text. Throws FileRecordError for a malformed text or a listing that
// lacks a key, JsonTooDeep for a text nested too deep.
FileDirectory readListingText(std::string_view text);

} // namespace velmora
