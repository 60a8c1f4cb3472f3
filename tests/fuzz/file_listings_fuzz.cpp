// The directory listings a peer sends ("file_dir" values, the empty-folder
// lists of "empty_dirs") and the paths they carry: decoded, joined, sorted
// by every key, and taken apart in both path styles.
#include "fuzz_support.h"

#include "models/file_listing_reader.h"
#include "models/file_records.h"
#include "platform/json_input.h"

using namespace velmora;

// One input is read as a listing in two ways, through a JSON document and straight from the text,
// and the two results must agree. Accepted listings are then formatted, sorted and taken apart in
// both path styles, and the raw input also goes through the path helpers as a path.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

namespace {

// The listing is taken by value, so sorting it leaves the caller's list in its order, which
// sameListing later compares index by index.
void exercise(FileDirectory d) {
    for (bool windows : {false, true}) {
        d.format(windows);
        for (SortBy key : {SortBy::name, SortBy::modified, SortBy::type, SortBy::size})
            for (bool ascending : {true, false}) d.changeSortStyle(key, ascending);
        for (const auto &e : d.entries) {
            (void)PathUtil::validName(e->name, windows);
            (void)PathUtil::split(e->path, windows);
            (void)PathUtil::dirname(e->path, windows);
            // Catching here lets the remaining entries run; the callers' own catch would end the
            // whole exercise at the first refusal.
            try {
                (void)PathUtil::getOtherSidePath(d.path, e->path, windows, QStringLiteral("/target"), !windows);
            } catch (const FileRecordError &) {
            }
        }
    }
}

// Entry paths are not compared, only type, time, name and size, besides the listing's own id and
// path.
bool sameListing(const FileDirectory &a, const FileDirectory &b) {
    if (a.id != b.id || a.path != b.path || a.entries.size() != b.entries.size()) return false;
    for (qsizetype i = 0; i < a.entries.size(); ++i) {
        const Entry &x = *a.entries[i], &y = *b.entries[i];
        if (x.entryType != y.entryType || x.modifiedTime != y.modifiedTime || x.name != y.name || x.size != y.size)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes = fuzz::bytesOf(data, size);
    const auto value = parseJsonInputOrDiscard<nlohmann::json>(bytes);
    std::optional<FileDirectory> fromDocument;
    try {
        // The assignment comes before exercise, so a refusal thrown there still leaves the listing
        // set for the comparison below.
        fromDocument = FileDirectory::fromJson(value);
        exercise(*fromDocument);
    } catch (const FileRecordError &) {
    }
    // The text reader agrees with the document's: the same listing, or a refusal.
    std::optional<FileDirectory> fromText;
    try {
        fromText = readListingText(bytes);
    } catch (const std::exception &) {
    }
    // The first test makes sure both sides have a value or neither does, so both can be
    // dereferenced after it. The trap crashes the process, which the fuzzer records as a finding.
    if (fromDocument.has_value() != fromText.has_value() || (fromText && !sameListing(*fromDocument, *fromText)))
        __builtin_trap();
    if (value.is_object() && value.contains("empty_dirs") && value["empty_dirs"].is_array()) {
        for (const auto &item : value["empty_dirs"]) {
            try {
                exercise(FileDirectory::fromJson(item));
            } catch (const FileRecordError &) {
            }
        }
    }
    const QString text = fuzz::textOf(data, size);
    for (bool windows : {false, true}) {
        (void)PathUtil::split(text, windows);
        (void)PathUtil::dirname(text, windows);
        (void)PathUtil::join(text, text, windows);
        // Only relative may refuse a path here; an exception from the three calls above would end
        // the run.
        try {
            (void)PathUtil::relative(text, QStringLiteral("/a/b"), windows);
        } catch (const FileRecordError &) {
        }
    }
    return 0;
}
