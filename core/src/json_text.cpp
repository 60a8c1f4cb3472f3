#include "json_text.h"

#include <charconv>

namespace velmora::core {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at the start of bytes
// (lead at least 0x80), or 0 with bad set to the length of its ill-formed
// start: the bytes to replace by one U+FFFD before reading on.
size_t sequenceAt(std::string_view bytes, size_t &bad) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) lo = 0xA0;      // no overlong forms
        else if (lead == 0xED) hi = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) lo = 0x90;
        else if (lead == 0xF4) hi = 0x8F; // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) {
            bad = i;
            return 0;
        }
        const auto c = static_cast<unsigned char>(bytes[i]);
        const bool fits = i == 1 ? c >= lo && c <= hi : isContinuation(c);
        if (!fits) {
            bad = i;
            return 0;
        }
    }
    return length;
}

} // namespace

void appendJsonString(std::string &out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    size_t plainFrom = 0; // the start of the bytes still to copy as they are
    size_t i = 0;
    const auto flush = [&] { out.append(text.data() + plainFrom, i - plainFrom); };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            size_t bad = 0;
            if (const size_t n = sequenceAt(text.substr(i), bad)) {
                i += n;
                continue;
            }
            flush();
            out += kReplacement;
            i += bad;
            plainFrom = i;
            continue;
        }
        flush();
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
        ++i;
        plainFrom = i;
    }
    flush();
    out += '"';
}

void appendJsonInt(std::string &out, int64_t value) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

} // namespace velmora::core
