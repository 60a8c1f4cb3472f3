#include "models/file_listing_reader.h"

#include "platform/json_input.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <optional>

namespace velmora {

namespace {

using Json = nlohmann::json;

// What the last value of a key was, so that the listing's checks run on the
// value a document would have kept.
struct IntField {
    enum class State { absent, ok, notInteger, outOfRange } state = State::absent;
    qint64 value = 0;

    void setSigned(qint64 v) {
        state = State::ok;
        value = v;
    }
    void setUnsigned(quint64 v) {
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
        value = QString::fromStdString(v);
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

int clampedInt(qint64 v) { return int(std::clamp<qint64>(v, INT_MIN, INT_MAX)); }

const char *const kNotAnObject = "a listing item is not an object";

// Levels of the text: the listing object at 1, its entry list at 2, each
// entry object at 3. Anything else is stepped over whole.
class ListingSax : public nlohmann::json_sax<Json> {
public:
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

    bool null() override {
        return scalar([](auto &f) { f.setOther(); });
    }
    bool boolean(bool) override {
        return scalar([](auto &f) { f.setOther(); });
    }
    bool number_integer(number_integer_t v) override {
        return scalar([v](auto &f) {
            if constexpr (std::is_same_v<std::decay_t<decltype(f)>, IntField>) f.setSigned(v);
            else f.setOther();
        });
    }
    bool number_unsigned(number_unsigned_t v) override {
        return scalar([v](auto &f) {
            if constexpr (std::is_same_v<std::decay_t<decltype(f)>, IntField>) f.setUnsigned(v);
            else f.setOther();
        });
    }
    bool number_float(number_float_t, const string_t &) override {
        return scalar([](auto &f) { f.setOther(); });
    }
    bool string(string_t &v) override {
        return scalar([&v](auto &f) {
            if constexpr (std::is_same_v<std::decay_t<decltype(f)>, TextField>) f.setText(v);
            else f.setOther();
        });
    }
    bool binary(binary_t &) override {
        return scalar([](auto &f) { f.setOther(); });
    }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t &k) override {
        pending_ = Field::none;
        if (skipFrom_) return true;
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
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &ex) override {
        throw FileRecordError(std::string("the listing is not JSON: ") + ex.what());
    }

private:
    enum class Field { none, id, path, entries, entryType, modifiedTime, name, size };
    enum class EntriesState { absent, list, notList };

    struct EntryFields {
        IntField entryType, modifiedTime, size;
        TextField name;
    };

    // A number, text, flag or null: set goes to the field its key names.
    template <typename Set> bool scalar(Set set) {
        const Field field = pending_;
        pending_ = Field::none;
        if (skipFrom_) return true;
        if (depth_ == 0) {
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
        return true;
    }

    bool open(bool isObject) {
        if (depth_ >= kMaxJsonInputDepth) throw JsonTooDeep();
        ++depth_;
        const Field field = pending_;
        pending_ = Field::none;
        if (skipFrom_) return true;
        if (depth_ == 1) {
            if (!isObject) {
                rootFault_ = true;
                skipFrom_ = depth_;
            }
            return true;
        }
        if (depth_ == 2 && field == Field::entries) {
            startEntries(isObject ? EntriesState::notList : EntriesState::list);
            if (isObject) skipFrom_ = depth_;
            else inEntries_ = true;
            return true;
        }
        if (depth_ == 3 && inEntries_) {
            if (isObject) {
                entry_ = EntryFields();
                inEntry_ = true;
            } else {
                noteEntryFault(kNotAnObject);
                skipFrom_ = depth_;
            }
            return true;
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
        skipFrom_ = depth_;
        return true;
    }

    bool close() {
        pending_ = Field::none;
        if (skipFrom_) {
            if (depth_ == skipFrom_) skipFrom_ = 0;
        } else if (depth_ == 3 && inEntry_) {
            inEntry_ = false;
            endEntry();
        } else if (depth_ == 2 && inEntries_) {
            inEntries_ = false;
        }
        --depth_;
        return true;
    }

    // A repeated "entries" key: its last value is the listing's.
    void startEntries(EntriesState state) {
        entriesState_ = state;
        entries_.clear();
        entryFault_.reset();
    }

    void noteEntryFault(const char *what) {
        if (!entryFault_) entryFault_ = what;
    }

    void endEntry() {
        if (entryFault_) return; // the listing is refused anyway
        for (const auto &f : {entry_.entryType.fault("entry_type"), entry_.modifiedTime.fault("modified_time"),
                              entry_.name.fault("name"), entry_.size.fault("size")}) {
            if (f) {
                entryFault_ = *f;
                return;
            }
        }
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
    bool inEntries_ = false, inEntry_ = false;
    IntField id_;
    TextField path_;
    EntriesState entriesState_ = EntriesState::absent;
    QList<std::shared_ptr<Entry>> entries_;
    std::optional<std::string> entryFault_;
    EntryFields entry_;
};

} // namespace

FileDirectory readListingText(std::string_view text) {
    ListingSax sax;
    Json::sax_parse(text, &sax);
    return sax.finish();
}

} // namespace velmora
