/*
 * Builds the listing JSON by appending to one string: the constructor opens the object and its
 * array, add() appends an entry per call, and finish() closes both and moves the text out, ready
 * for listingEvent() to escape into an event.
 */
#include "file_listing.h"

#include "json_text.h"

namespace velmora::core {

ListingText::ListingText(int32_t id, std::string_view path) {
    text_ = "{\"id\":";
    appendJsonInt(text_, id);
    text_ += ",\"path\":";
    appendJsonString(text_, path);
    text_ += ",\"entries\":[";
}

void ListingText::add(int kind, int64_t modifiedTime, std::string_view name, int64_t size) {
    // The comma goes in front of an entry, not behind it, so finish() can close the array without
    // removing a trailing one.
    text_ += empty_ ? "{\"entry_type\":" : ",{\"entry_type\":";
    empty_ = false;
    appendJsonInt(text_, kind);
    text_ += ",\"modified_time\":";
    appendJsonInt(text_, modifiedTime);
    text_ += ",\"name\":";
    appendJsonString(text_, name);
    text_ += ",\"size\":";
    appendJsonInt(text_, size);
    text_ += '}';
}

std::string ListingText::finish() && {
    text_ += "]}";
    return std::move(text_);
}

std::string listingEvent(std::string_view name, std::string_view listing, bool isLocal) {
    std::string out = "{\"name\":";
    // The escaped listing: one backslash for each quote of its own.
    out.reserve(name.size() + listing.size() + listing.size() / 4 + 48);
    appendJsonString(out, name);
    out += ",\"value\":";
    appendJsonString(out, listing);
    out += isLocal ? ",\"is_local\":\"true\"}" : ",\"is_local\":\"false\"}";
    return out;
}

} // namespace velmora::core
