// Folder listings as the app reads them, written entry by entry: a folder
// of a hundred thousand files is listed far faster this way than through a
// document that is built, printed and then printed again inside its event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::core {

// {"id": id, "path": path, "entries": [{"entry_type", "modified_time",
// "name", "size"}, ...]}
class ListingText {
public:
    ListingText(int32_t id, std::string_view path);
    void add(int kind, int64_t modifiedTime, std::string_view name, int64_t size);
    // The whole listing; the writer is spent afterwards.
    std::string finish() &&;

private:
    std::string text_;
    bool empty_ = true;
};

// The session event that carries a listing (or any JSON text) as its
// "value": {"name": name, "value": "<text>", "is_local": "true"/"false"}.
std::string listingEvent(std::string_view name, std::string_view listing, bool isLocal);

} // namespace velmora::core
