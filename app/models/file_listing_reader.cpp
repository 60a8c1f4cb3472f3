/*
 * Turns the JSON text of one folder listing into a FileDirectory in a single pass, without
 * building a document tree. ListingParser walks the bytes by recursive descent and reports each
 * key, value, opening and closing to ListingBuilder, which tracks the depth and the last key to
 * decide which field a value belongs to. Syntax errors and too deep nesting throw at once, while
 * faults of content are only noted and thrown by finish(). A malformed text is therefore reported
 * as malformed even when its listing also lacks a key, and run() has to complete before finish()
 * is called.
 */
#include "models/file_listing_reader.h"

#include "platform/json_input.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <limits>
#include <optional>

namespace velmora {

namespace {

// What the last value of a key was, so that the listing's checks run on the
// value a document would have kept.
struct IntField {
    // Each setter overwrites the state, so a later value of a repeated key replaces an earlier
    // one, good or bad: "id":"x" followed by "id":7 ends as ok with 7. The value counts only while
    // the state is ok.
    enum class State { absent, ok, notInteger, outOfRange } state = State::absent;
    qint64 value = 0;

    void setSigned(qint64 v) {
        state = State::ok;
        value = v;
    }
    void setUnsigned(quint64 v) {
        // The parser sends non-negative integers as unsigned, so the upper half of that range has
        // to be caught here: 9223372036854775807 is kept, 9223372036854775808 becomes outOfRange
        // instead of wrapping to a negative number.
        if (v > quint64(std::numeric_limits<qint64>::max())) {
            state = State::outOfRange;
        } else {
            state = State::ok;
            value = qint64(v);
        }
    }
    void setOther() { state = State::notInteger; }

    // The message of a field not fit for use, none for a good one.
    std::optional<std::string> fault(const char *key) const {
        switch (state) {
        case State::ok:
            return std::nullopt;
        case State::absent:
            return std::string("missing \"") + key + "\"";
        case State::notInteger:
            return std::string("\"") + key + "\" is not an integer";
        case State::outOfRange:
            return std::string("\"") + key + "\" is out of range";
        }
        return std::nullopt;
    }
};

struct TextField {
    enum class State { absent, ok, notText } state = State::absent;
    QString value;

    void setText(const std::string &v) {
        state = State::ok;
        value = QString::fromUtf8(v.data(), qsizetype(v.size()));
    }
    void setOther() {
        state = State::notText;
        value.clear();
    }
    std::optional<std::string> fault(const char *key) const {
        if (state == State::absent) return std::string("missing \"") + key + "\"";
        if (state == State::notText) return std::string("\"") + key + "\" is not a text";
        return std::nullopt;
    }
};

// Saturates instead of wrapping: 3000000000 becomes 2147483647. An id or entry type beyond int is
// thus accepted with a changed value, not refused.
int clampedInt(qint64 v) { return int(std::clamp<qint64>(v, INT_MIN, INT_MAX)); }

const char *const kNotAnObject = "a listing item is not an object";

// Builds the listing from the values of the text as they are read. Levels
// of the text: the listing object at 1, its entry list at 2, each entry
// object at 3. Anything else is stepped over whole.
class ListingBuilder {
public:
    // The order of the checks decides which fault is reported when there are several: the root
    // first, then id, path, the entry list and last the first bad entry. The path and the entries
    // are moved out, so a builder yields its listing once.
    FileDirectory finish() {
        if (rootFault_) throw FileRecordError(kNotAnObject);
        if (auto f = id_.fault("id")) throw FileRecordError(*f);
        if (auto f = path_.fault("path")) throw FileRecordError(*f);
        if (entriesState_ == EntriesState::absent) throw FileRecordError("missing \"entries\"");
        if (entriesState_ == EntriesState::notList) throw FileRecordError("\"entries\" is not a list");
        if (entryFault_) throw FileRecordError(*entryFault_);
        FileDirectory d;
        d.id = clampedInt(id_.value);
        d.path = std::move(path_.value);
        d.entries = std::move(entries_);
        return d;
    }

    // The values of the text in order, as the parser reads them.
    void null() {
        scalar([](auto &f) { f.setOther(); });
    }
    void boolean(bool) {
        scalar([](auto &f) { f.setOther(); });
    }
    void number_integer(qint64 v) {
        scalar([v](auto &f) {
            // The generic lambda is compiled for both field types, hence the choice at compile
            // time. A number that arrives for a text field marks it as wrong, so "name": 5 is
            // reported as not a text.
            if constexpr (std::is_same_v<std::decay_t<decltype(f)>, IntField>) f.setSigned(v);
            else f.setOther();
        });
    }
    void number_unsigned(quint64 v) {
        scalar([v](auto &f) {
            if constexpr (std::is_same_v<std::decay_t<decltype(f)>, IntField>) f.setUnsigned(v);
            else f.setOther();
        });
    }
    // A number with a fraction or an exponent, or an integer beyond 64 bits.
    void number_float() {
        // No field takes a real, so the value itself is not passed. Even a whole number written as
        // 1e3 or 1.0 is refused as "not an integer".
        scalar([](auto &f) { f.setOther(); });
    }
    void string(const std::string &v) {
        scalar([&v](auto &f) {
            if constexpr (std::is_same_v<std::decay_t<decltype(f)>, TextField>) f.setText(v);
            else f.setOther();
        });
    }
    void start_object() { open(true); }
    void start_array() { open(false); }
    void end_object() { close(); }
    void end_array() { close(); }

    void key(const std::string &k) {
        // Cleared first, so that the value of an unknown key finds no field and is dropped. Names
        // count only at their own level: a "name" beside "path" at level 1 matches nothing.
        pending_ = Field::none;
        if (skipFrom_) return;
        if (depth_ == 1) {
            if (k == "id") pending_ = Field::id;
            else if (k == "path") pending_ = Field::path;
            else if (k == "entries") pending_ = Field::entries;
        } else if (depth_ == 3 && inEntry_) {
            if (k == "entry_type") pending_ = Field::entryType;
            else if (k == "modified_time") pending_ = Field::modifiedTime;
            else if (k == "name") pending_ = Field::name;
            else if (k == "size") pending_ = Field::size;
        }
    }

private:
    enum class Field { none, id, path, entries, entryType, modifiedTime, name, size };
    enum class EntriesState { absent, list, notList };

    struct EntryFields {
        IntField entryType, modifiedTime, size;
        TextField name;
    };

    // A number, text, flag or null: set goes to the field its key names.
    template <typename Set> void scalar(Set set) {
        // A key is used up by the one value that follows it. It is taken before the skip test, so
        // nothing stays pending.
        const Field field = pending_;
        pending_ = Field::none;
        if (skipFrom_) return;
        if (depth_ == 0) {
            // The whole text is a single number, text, flag or null, such as 5.
            rootFault_ = true;
        } else if (depth_ == 2 && inEntries_) {
            noteEntryFault(kNotAnObject);
        } else {
            switch (field) {
            case Field::id:
                set(id_);
                break;
            case Field::path:
                set(path_);
                break;
            case Field::entries:
                // A plain value for "entries", null included, also discards a list read earlier
                // under the same key.
                startEntries(EntriesState::notList);
                break;
            case Field::entryType:
                set(entry_.entryType);
                break;
            case Field::modifiedTime:
                set(entry_.modifiedTime);
                break;
            case Field::name:
                set(entry_.name);
                break;
            case Field::size:
                set(entry_.size);
                break;
            case Field::none:
                break;
            }
        }
    }

    void open(bool isObject) {
        // Tested before the level is counted and before the skip test, so levels inside ignored
        // values count towards the limit too. With kMaxJsonInputDepth levels open, the next
        // opening throws.
        if (depth_ >= kMaxJsonInputDepth) throw JsonTooDeep();
        ++depth_;
        const Field field = pending_;
        pending_ = Field::none;
        // Inside a skipped value only the depth is kept up to date; close() needs it to find the
        // end of that value.
        if (skipFrom_) return;
        if (depth_ == 1) {
            if (!isObject) {
                rootFault_ = true;
                skipFrom_ = depth_;
            }
            return;
        }
        if (depth_ == 2 && field == Field::entries) {
            // An object under "entries" is noted as not a list and skipped whole, so its members
            // cannot be mistaken for entries.
            startEntries(isObject ? EntriesState::notList : EntriesState::list);
            if (isObject) skipFrom_ = depth_;
            else inEntries_ = true;
            return;
        }
        if (depth_ == 3 && inEntries_) {
            if (isObject) {
                // Starts from empty fields; otherwise a key missing in this entry would silently
                // keep the value of the entry before.
                entry_ = EntryFields();
                inEntry_ = true;
            } else {
                noteEntryFault(kNotAnObject);
                skipFrom_ = depth_;
            }
            return;
        }
        // A list or an object where a number or a text belongs.
        switch (field) {
        case Field::id:
            id_.setOther();
            break;
        case Field::path:
            path_.setOther();
            break;
        case Field::entryType:
            entry_.entryType.setOther();
            break;
        case Field::modifiedTime:
            entry_.modifiedTime.setOther();
            break;
        case Field::name:
            entry_.name.setOther();
            break;
        case Field::size:
            entry_.size.setOther();
            break;
        case Field::entries:
        case Field::none:
            break;
        }
        // Ignored and misplaced containers end up here alike. Skipping from this level keeps inner
        // keys from being read as the listing's: in "path": {"id": 3} the 3 never reaches id_.
        skipFrom_ = depth_;
    }

    void close() {
        pending_ = Field::none;
        if (skipFrom_) {
            // Compared before the level is given up. With skipFrom_ at 2, an inner list closing at
            // 3 changes nothing, and the close at 2 makes reading resume at level 1.
            if (depth_ == skipFrom_) skipFrom_ = 0;
        } else if (depth_ == 3 && inEntry_) {
            inEntry_ = false;
            endEntry();
        } else if (depth_ == 2 && inEntries_) {
            inEntries_ = false;
        }
        --depth_;
    }

    // A repeated "entries" key: its last value is the listing's.
    void startEntries(EntriesState state) {
        entriesState_ = state;
        entries_.clear();
        // The fault belongs to the discarded list, so it goes too: "entries":[1] followed by
        // "entries":[] gives a good, empty listing.
        entryFault_.reset();
    }

    void noteEntryFault(const char *what) {
        // Keeps the first fault; later ones do not replace it.
        if (!entryFault_) entryFault_ = what;
    }

    void endEntry() {
        if (entryFault_) return; // the listing is refused anyway
        // The faults are looked at in this fixed order, whatever order the keys had in the text.
        // An entry that lacks both its name and its size is reported for the name.
        for (const auto &f : {entry_.entryType.fault("entry_type"), entry_.modifiedTime.fault("modified_time"),
                              entry_.name.fault("name"), entry_.size.fault("size")}) {
            if (f) {
                entryFault_ = *f;
                return;
            }
        }
        // The record is made only once all four fields are good, so entries_ holds no half-filled
        // entry. Moving the name out is fine because the next entry resets entry_.
        auto e = std::make_shared<Entry>();
        e->entryType = clampedInt(entry_.entryType.value);
        e->modifiedTime = entry_.modifiedTime.value;
        e->name = std::move(entry_.name.value);
        e->size = entry_.size.value;
        entries_.append(std::move(e));
    }

    int depth_ = 0;
    int skipFrom_ = 0; // the level of a value stepped over, 0 when reading
    Field pending_ = Field::none;
    bool rootFault_ = false;
    // True between the opening and the closing of the entry list and of one entry object. They
    // tell those containers from others at the same depth.
    bool inEntries_ = false, inEntry_ = false;
    IntField id_;
    TextField path_;
    EntriesState entriesState_ = EntriesState::absent;
    QList<std::shared_ptr<Entry>> entries_;
    std::optional<std::string> entryFault_;
    EntryFields entry_;
};

// A strict reader of JSON text that hands each value to the listing's
// handler as it goes. It takes what the document reader takes: RFC 8259,
// a leading byte-order mark, no comments, texts of valid UTF-8 only.
class ListingParser {
public:
    // Only a view of the text and a reference to the builder are kept, so both must outlive the
    // parser.
    ListingParser(std::string_view text, ListingBuilder &to) : s_(text), to_(to) {}

    void run() {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        skipSpace();
        value();
        skipSpace();
        // A NUL byte ends the text, as it does for the document reader, whose
        // nesting limit still counts what comes after it.
        if (pos_ == s_.size()) return;
        if (s_[pos_] != '\0') fail("text after the value");
        checkJsonInputDepth(s_.substr(pos_));
    }

private:
    [[noreturn]] void fail(const char *what) const {
        // The position counts bytes from the start of the text, from 0 and including a byte-order
        // mark.
        throw FileRecordError(std::string("the listing is not JSON: ") + what + " at byte " + std::to_string(pos_));
    }
    bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
    bool atDigit() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }
    void expect(char c, const char *what) {
        if (!at(c)) fail(what);
        ++pos_;
    }
    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    void value() {
        if (pos_ >= s_.size()) fail("the text ends where a value belongs");
        switch (s_[pos_]) {
        case '{':
        case '[':
            container(s_[pos_] == '{');
            return;
        case '"':
            ++pos_;
            // text() starts after the opening quote, which the line above steps over.
            text(buf_);
            to_.string(buf_);
            return;
        case 't':
            literal("true");
            to_.boolean(true);
            return;
        case 'f':
            literal("false");
            to_.boolean(false);
            return;
        case 'n':
            literal("null");
            to_.null();
            return;
        default:
            // Any other character is tried as a number, and number() refuses it when neither a
            // digit nor a minus sign with a digit is there.
            number();
        }
    }

    // An object or a list. The handler refuses to open a level below the
    // nesting limit, which bounds this recursion.
    void container(bool isObject) {
        const char close = isObject ? '}' : ']';
        ++pos_;
        isObject ? to_.start_object() : to_.start_array();
        skipSpace();
        if (!at(close)) {
            for (;;) {
                if (isObject) {
                    expect('"', "a key must be a text");
                    // Keys and values share buf_, so the key must reach the handler before value()
                    // runs and overwrites it. expect() has already consumed the opening quote.
                    text(buf_);
                    to_.key(buf_);
                    skipSpace();
                    expect(':', "a key must be followed by ':'");
                    skipSpace();
                }
                value();
                skipSpace();
                if (!at(',')) break;
                ++pos_;
                // After a comma another member is required, which rules out trailing commas: in
                // [1,] the next value() meets the bracket and fails with "not a value".
                skipSpace();
            }
        }
        expect(close,
               isObject ? "an object's members must be separated by ','" : "a list's values must be separated by ','");
        isObject ? to_.end_object() : to_.end_array();
    }

    // Checks only the word itself. In "truex" the x is left over and refused by the caller, which
    // expects a separator, a closing bracket or the end of the text.
    void literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) fail("not a value");
        pos_ += word.size();
    }

    void number() {
        const size_t start = pos_;
        const bool negative = at('-');
        if (negative) ++pos_;
        // A leading zero stands alone: of 01 only the 0 is read, and the 1 left behind makes the
        // caller fail.
        if (at('0')) {
            ++pos_;
        } else if (atDigit()) {
            while (atDigit()) ++pos_;
        } else {
            fail("not a value");
        }
        bool integer = true;
        if (at('.')) {
            integer = false;
            ++pos_;
            if (!atDigit()) fail("a fraction needs digits");
            while (atDigit()) ++pos_;
        }
        if (at('e') || at('E')) {
            integer = false;
            ++pos_;
            if (at('+') || at('-')) ++pos_;
            if (!atDigit()) fail("an exponent needs digits");
            while (atDigit()) ++pos_;
        }
        // Integers beyond 64 bits are read as reals, as the document reader does.
        const char *first = s_.data() + start, *last = s_.data() + pos_;
        if (integer && negative) {
            qint64 v = 0;
            // from_chars fails only on overflow here, as the digits are already checked, and the
            // number then falls through to number_float(). So 18446744073709551616 is "not an
            // integer", while 9223372036854775808 still fits the unsigned branch and is "out of
            // range".
            if (std::from_chars(first, last, v).ec == std::errc()) {
                to_.number_integer(v);
                return;
            }
        } else if (integer) {
            quint64 v = 0;
            if (std::from_chars(first, last, v).ec == std::errc()) {
                to_.number_unsigned(v);
                return;
            }
        }
        to_.number_float();
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    char32_t hex4() {
        // pos_ never passes the end of the text, so this unsigned subtraction cannot wrap.
        if (s_.size() - pos_ < 4) fail("\\u needs four hex digits");
        char32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(s_[pos_ + size_t(i)]);
            if (h < 0) fail("\\u needs four hex digits");
            v = (v << 4) | char32_t(h);
        }
        pos_ += 4;
        return v;
    }
    // Expects a code point that is not a surrogate, which escape() ensures. For 0x20AC the
    // three-byte branch gives E2 82 AC.
    static void appendUtf8(std::string &out, char32_t cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // The length of the well-formed UTF-8 sequence at pos (lead 0x80 or
    // more), 0 for an ill-formed one.
    size_t sequenceLength() const {
        // Read as unsigned because char may be signed, and bytes from 0x80 up would then compare
        // as negative numbers.
        const auto byte = [&](size_t i) { return static_cast<unsigned char>(s_[pos_ + i]); };
        const unsigned char lead = byte(0);
        size_t length = 0;
        // The range allowed for the second byte. After E0 and F0 it is raised to refuse overlong
        // forms, after ED lowered to refuse surrogates, and after F4 lowered to stay within
        // 0x10FFFF. Leads C0 and C1 could only start overlong forms and are refused below.
        unsigned char lo = 0x80, hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) lo = 0xA0;
            else if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) lo = 0x90;
            else if (lead == 0xF4) hi = 0x8F;
        } else {
            return 0;
        }
        // Must come before the bytes after the lead are read, since a sequence may be cut off by
        // the end of the text.
        if (s_.size() - pos_ < length) return 0;
        if (byte(1) < lo || byte(1) > hi) return 0;
        for (size_t i = 2; i < length; ++i)
            if ((byte(i) & 0xC0) != 0x80) return 0;
        return length;
    }

    // A text's characters after its opening quote, through its closing one.
    void text(std::string &out) {
        out.clear();
        // Start of the current run without escapes, which is appended in one piece. For a\nb, "a"
        // is appended at the backslash, escape() adds the line feed, and a new run starts at "b".
        size_t plainFrom = pos_;
        for (;;) {
            if (pos_ >= s_.size()) fail("a text is not closed");
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                out.append(s_.data() + plainFrom, pos_ - plainFrom);
                ++pos_;
                return;
            }
            if (c == '\\') {
                out.append(s_.data() + plainFrom, pos_ - plainFrom);
                ++pos_;
                escape(out);
                plainFrom = pos_;
            } else if (c < 0x20) {
                fail("a control character in a text");
            } else if (c < 0x80) {
                ++pos_;
            } else if (const size_t n = sequenceLength()) {
                pos_ += n;
            } else {
                fail("a text that is not UTF-8");
            }
        }
    }

    void escape(std::string &out) {
        if (pos_ >= s_.size()) fail("a text is not closed");
        const char e = s_[pos_++];
        switch (e) {
        case '"':
        case '\\':
        case '/':
            out += e;
            return;
        case 'b':
            out += '\b';
            return;
        case 'f':
            out += '\f';
            return;
        case 'n':
            out += '\n';
            return;
        case 'r':
            out += '\r';
            return;
        case 't':
            out += '\t';
            return;
        case 'u':
            break;
        default:
            fail("an unknown escape");
        }
        char32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("a low surrogate without a high one");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.substr(pos_, 2) != "\\u") fail("a high surrogate without a low one");
            pos_ += 2;
            const char32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("a high surrogate without a low one");
            // Joins two surrogates, each carrying ten bits: D83D and DE00 give 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600. The checks above ensure that neither half occurs alone.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, cp);
    }

    std::string_view s_;
    ListingBuilder &to_;
    size_t pos_ = 0;
    std::string buf_; // the last text read, reused
};

} // namespace

// Each call has its own builder, so a failed read leaves no state for the next one.
FileDirectory readListingText(std::string_view text) {
    ListingBuilder builder;
    ListingParser(text, builder).run();
    return builder.finish();
}

} // namespace velmora
