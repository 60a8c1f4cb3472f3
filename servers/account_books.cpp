// The address books of the demo account server: a personal book per
// account and the shared books it may see, read page by page and edited in
// memory. Shared books of rule 1 (read only) refuse every edit.
#include "account_service.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>

namespace velmora::servers {
namespace {

using nlohmann::json;

// The contains test must come before the subscript, because operator[] on a const json is
// undefined for an absent key. Callers test for "" instead of handling exceptions.
std::string textOf(const json &j, const char *key) {
    return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// stoll reads a leading number and ignores the rest, so "12x" gives 12; text without a number, or
// one too large for long long, throws and gives the fallback.
long long queryInt(const httplib::Request &req, const char *key, long long fallback) {
    if (!req.has_param(key)) return fallback;
    try {
        return std::stoll(req.get_param_value(key));
    } catch (const std::exception &) {
        return fallback;
    }
}

// Gives a book the shape the handlers rely on: an object with a non-empty guid and with peers and
// tags as arrays. Wrongly typed parts are replaced, not reported.
json normalisedBook(json book, const std::string &fallbackGuid) {
    if (!book.is_object()) book = json::object();
    if (textOf(book, "guid").empty()) book["guid"] = fallbackGuid;
    if (!book.contains("peers") || !book["peers"].is_array()) book["peers"] = json::array();
    if (!book.contains("tags") || !book["tags"].is_array()) book["tags"] = json::array();
    return book;
}

// Returns list.end() when nothing matches. An entry without a string under key reads as "", so an
// empty value would match it.
json::iterator findById(json &list, const std::string &key, const std::string &value) {
    return std::find_if(list.begin(), list.end(), [&](const json &e) { return textOf(e, key.c_str()) == value; });
}

// The empty text marks success: abEdit looks at the text, not at the status, to tell an error.
std::pair<int, std::string> ok() { return {200, ""}; }

} // namespace

// The page ("current" from 1, "pageSize") of a list, with its total; none
// for a page whose first row no 64-bit count reaches.
std::optional<json> pageOf(const httplib::Request &req, const json &list) {
    const long long current = std::max(1LL, queryInt(req, "current", 1));
    const long long size = std::clamp(queryInt(req, "pageSize", 100), 1LL, 1000LL);
    // The division tests for overflow without causing it, since multiplying first could already
    // wrap. An accepted page then has a first row that fits: current=3 and pageSize=100 start at
    // row 200.
    if (current - 1 > std::numeric_limits<long long>::max() / size) return std::nullopt;
    const unsigned long long from =
        static_cast<unsigned long long>(current - 1) * static_cast<unsigned long long>(size);
    json data = json::array();
    for (unsigned long long i = from; i < list.size() && i - from < static_cast<unsigned long long>(size); ++i)
        data.push_back(list[i]);
    return json{{"total", list.size()}, {"data", data}};
}

// The group in each edit path captures the book's guid, which abEdit reads as matches[1]. An edit
// is a lambda run with booksMu_ held on the stored book itself. Nothing is rolled back, so it must
// finish its checks before its first change.
void AccountService::addBookRoutes() {
    using Req = const httplib::Request &;
    using Res = httplib::Response &;
    post("/api/ab/personal", [this](Req q, Res r) { abPersonal(q, r); });
    get("/api/ab", [this](Req q, Res r) { abLegacyRead(q, r); });
    post("/api/ab", [this](Req q, Res r) { abLegacyWrite(q, r); });
    post("/api/ab/settings", [this](Req q, Res r) { abSettings(q, r); });
    post("/api/ab/shared/profiles", [this](Req q, Res r) { abSharedProfiles(q, r); });
    post("/api/ab/peers", [this](Req q, Res r) { abPeers(q, r); });
    post("/api/ab/tags/([^/]+)", [this](Req q, Res r) { abTags(q, r); });

    post("/api/ab/peer/add/([^/]+)", [this](Req q, Res r) {
        abEdit(q, r, [this](json &book, const json &body) -> std::pair<int, std::string> {
            const std::string id = textOf(body, "id");
            if (id.empty()) return {400, "No peer id"};
            json &peers = book["peers"];
            if (findById(peers, "id", id) != peers.end()) return {400, "Peer already exists"};
            // Zero or an absent setting means no limit. With a limit of 2, a book holding two
            // peers refuses the third.
            const long long limit = data_.value("max_peer_one_ab", 0LL);
            if (limit > 0 && static_cast<long long>(peers.size()) >= limit) return {400, "exceed_max_devices"};
            peers.push_back(body);
            return ok();
        });
    });
    put("/api/ab/peer/update/([^/]+)", [this](Req q, Res r) {
        abEdit(q, r, [](json &book, const json &body) -> std::pair<int, std::string> {
            json &peers = book["peers"];
            auto it = findById(peers, "id", textOf(body, "id"));
            if (it == peers.end()) return {404, "No such peer"};
            // Merges field by field: {"id": "7", "alias": "x"} sets the alias and keeps the peer's
            // other fields.
            for (const auto &[key, value] : body.items()) (*it)[key] = value;
            return ok();
        });
    });
    del("/api/ab/peer/([^/]+)", [this](Req q, Res r) {
        abEdit(q, r, [](json &book, const json &body) -> std::pair<int, std::string> {
            if (!body.is_array()) return {400, "Bad request"};
            json &peers = book["peers"];
            for (const auto &id : body)
                if (id.is_string()) {
                    // The search is repeated for each id because erase invalidates iterators into
                    // the array. Ids the book does not hold are passed over, and the answer is
                    // still success.
                    auto it = findById(peers, "id", id.get<std::string>());
                    if (it != peers.end()) peers.erase(it);
                }
            return ok();
        });
    });
    post("/api/ab/tag/add/([^/]+)", [this](Req q, Res r) {
        abEdit(q, r, [](json &book, const json &body) -> std::pair<int, std::string> {
            const std::string name = textOf(body, "name");
            if (name.empty() || !body.contains("color") || !body["color"].is_number_integer())
                return {400, "Bad request"};
            json &tags = book["tags"];
            if (findById(tags, "name", name) != tags.end()) return {400, "Tag already exists"};
            tags.push_back({{"name", name}, {"color", body["color"]}});
            return ok();
        });
    });
    put("/api/ab/tag/rename/([^/]+)", [this](Req q, Res r) {
        abEdit(q, r, [](json &book, const json &body) -> std::pair<int, std::string> {
            const std::string from = textOf(body, "old"), to = textOf(body, "new");
            json &tags = book["tags"];
            auto it = findById(tags, "name", from);
            if (it == tags.end()) return {404, "No such tag"};
            if (to.empty() || findById(tags, "name", to) != tags.end()) return {400, "Tag already exists"};
            (*it)["name"] = to;
            // Peers hold tag names as plain text, not references to the tag list, so each copy of
            // the old name has to be rewritten, or the peer would keep a tag the book no longer
            // has.
            for (auto &peer : book["peers"])
                if (peer.contains("tags") && peer["tags"].is_array())
                    for (auto &t : peer["tags"])
                        if (t == from) t = to;
            return ok();
        });
    });
    put("/api/ab/tag/update/([^/]+)", [this](Req q, Res r) {
        abEdit(q, r, [](json &book, const json &body) -> std::pair<int, std::string> {
            json &tags = book["tags"];
            auto it = findById(tags, "name", textOf(body, "name"));
            if (it == tags.end()) return {404, "No such tag"};
            if (!body.contains("color") || !body["color"].is_number_integer()) return {400, "Bad request"};
            (*it)["color"] = body["color"];
            return ok();
        });
    });
    del("/api/ab/tag/([^/]+)", [this](Req q, Res r) {
        abEdit(q, r, [](json &book, const json &body) -> std::pair<int, std::string> {
            if (!body.is_array()) return {400, "Bad request"};
            json &tags = book["tags"];
            for (const auto &name : body) {
                if (!name.is_string()) continue;
                auto it = findById(tags, "name", name.get<std::string>());
                if (it != tags.end()) tags.erase(it);
                // The peers are cleared even when the book's own list had no such tag, so a name
                // left only on peers can still be removed.
                for (auto &peer : book["peers"])
                    if (peer.contains("tags") && peer["tags"].is_array()) {
                        json &list = peer["tags"];
                        // remove shifts the kept names forward and erase cuts off the tail: ["a",
                        // "b", "a"] without "a" becomes ["b"]. name points into the request body,
                        // not into list, so the shifting cannot change it.
                        list.erase(std::remove(list.begin(), list.end(), name), list.end());
                    }
            }
            return ok();
        });
    });
}

json AccountService::withDemoPeer(const json &peers, const DemoPeerFill &fill) const {
    json kept = json::array();
    for (json peer : peers) {
        if (peer.is_object() && textOf(peer, "id").empty()) {
            const json sim = simPeerOf(simPeersPath_, "");
            if (sim.is_null()) continue;
            peer["id"] = sim["id"];
            if (fill) fill(peer, sim);
        }
        kept.push_back(std::move(peer));
    }
    return kept;
}

// Builds an account's books from data_ on first use and then returns the stored ones, so edits
// last and generated guids stay the same. account must be a valid index. The reference stays good
// when other accounts are added, as std::map entries do not move.
json &AccountService::booksOf(int account) {
    auto it = books_.find(account);
    if (it != books_.end()) return it->second;
    const json &a = data_["accounts"][account];
    const json given = a.is_object() && a.contains("books") ? a["books"] : json::object();
    json books = json::object();
    books["personal"] = normalisedBook(given.value("personal", json::object()), randomHex(8));
    // Set whatever the data says, so that the personal book passes the writing check in bookOf,
    // which needs at least 2.
    books["personal"]["rule"] = 3;
    books["shared"] = json::array();
    if (given.contains("shared") && given["shared"].is_array())
        for (const auto &b : given["shared"]) books["shared"].push_back(normalisedBook(b, randomHex(8)));
    books["personal"]["peers"] = withDemoPeer(books["personal"]["peers"]);
    for (auto &b : books["shared"]) b["peers"] = withDemoPeer(b["peers"]);
    return books_[account] = std::move(books);
}

// The books are copied under booksMu_, as handlers may be editing them. Only accounts whose books
// have been built or restored appear; the others are still built from data_ when needed.
json AccountService::savedState() {
    json books = json::object();
    {
        std::lock_guard lk(booksMu_);
        for (const auto &[account, b] : books_) books[std::to_string(account)] = b;
    }
    return {{"tokens", tokens_.saved()}, {"books", books}};
}

// Tokens and books are taken independently, and entries that do not fit are skipped. booksOf then
// finds a restored account and no longer builds it from data_.
void AccountService::restoreState(const json &state) {
    if (!state.is_object()) return;
    if (state.contains("tokens")) tokens_.restore(state["tokens"]);
    if (!state.contains("books") || !state["books"].is_object()) return;
    std::lock_guard lk(booksMu_);
    const int accounts = int(data_["accounts"].size());
    for (const auto &[key, b] : state["books"].items()) {
        char *end = nullptr;
        const long account = std::strtol(key.c_str(), &end, 10);
        // A non-zero *end means text after the number, so "2x" is skipped. With three accounts the
        // valid indexes are 0 to 2, so "3" is skipped as well.
        if (*end || account < 0 || account >= accounts || !b.is_object() || !b.contains("personal") ||
            !b.contains("shared") || !b["shared"].is_array())
            continue;
        books_[int(account)] = b;
    }
}

// Checks token, guid and permission in that order. On nullptr the caller must return without
// writing another answer. The pointer leads into the stored books, so it may be used only while
// booksMu_ is held.
json *AccountService::bookOf(const httplib::Request &req, httplib::Response &res, const std::string &guid,
                             bool forWriting) {
    const int account = accountOfToken(req);
    if (account < 0) {
        error(res, 401, "Invalid token");
        return nullptr;
    }
    json &books = booksOf(account);
    json *found = nullptr;
    // Books built by booksOf never have an empty guid, so a request without one matches none of
    // them and ends in the 404 below.
    if (textOf(books["personal"], "guid") == guid) found = &books["personal"];
    for (auto &b : books["shared"])
        if (textOf(b, "guid") == guid) found = &b;
    if (!found) {
        error(res, 404, "No such address book");
        return nullptr;
    }
    // A missing rule counts as 0 and so as read only, which agrees with the default of 1 that
    // abSharedProfiles reports; 2 and above may write.
    if (forWriting && found->value("rule", 0) < 2) {
        error(res, 403, "No permission");
        return nullptr;
    }
    return found;
}

void AccountService::abPersonal(const httplib::Request &req, httplib::Response &res) {
    if (data_.value("legacy_ab", false)) return error(res, 404, "Not found");
    const int account = accountOfToken(req);
    if (account < 0) return error(res, 401, "Invalid token");
    std::lock_guard lk(booksMu_);
    reply(res, 200, {{"guid", textOf(booksOf(account)["personal"], "guid")}});
}

// Keeps the document beside the other books under "legacy", so savedState and restoreState carry
// it along.
json &AccountService::legacyOf(int account) {
    json &books = booksOf(account);
    if (books.contains("legacy") && books["legacy"].is_object()) return books["legacy"];
    const json &a = data_["accounts"][account];
    json legacy = {{"data", nullptr}, {"licensed_devices", a.value("licensed_devices", 0)}};
    if (a.contains("legacy_book") && a["legacy_book"].is_object()) {
        json document = a["legacy_book"];
        // Demo peers must be resolved before dump: data holds the document as JSON text inside the
        // JSON answer, and from then on the server does not look into it.
        if (document.contains("peers") && document["peers"].is_array())
            document["peers"] = withDemoPeer(document["peers"]);
        legacy["data"] = document.dump();
    }
    return books["legacy"] = std::move(legacy);
}

void AccountService::abLegacyRead(const httplib::Request &req, httplib::Response &res) {
    const int account = accountOfToken(req);
    if (account < 0) return error(res, 401, "Invalid token");
    std::string body;
    {
        std::lock_guard lk(booksMu_);
        const json &legacy = legacyOf(account);
        // data stays null until the account has a legacy_book or a client writes one; until then
        // the answer is a bare JSON null, not an object.
        body = legacy["data"].is_string()
                   ? json{{"data", legacy["data"]}, {"licensed_devices", legacy["licensed_devices"]}}.dump()
                   : std::string("null");
    }
    // The server's HTTP layer compresses it for a client that asks for gzip.
    res.status = 200;
    res.set_content(body, "application/json");
}

void AccountService::abLegacyWrite(const httplib::Request &req, httplib::Response &res) {
    const int account = accountOfToken(req);
    if (account < 0) return error(res, 401, "Invalid token");
    const json body = parseJsonBody(req.body);
    if (!body.is_object() || !body.contains("data") || !body["data"].is_string()) return error(res, 400, "Bad request");
    std::lock_guard lk(booksMu_);
    legacyOf(account)["data"] = body["data"];
    res.status = 200; // success has an empty body
}

void AccountService::abSettings(const httplib::Request &req, httplib::Response &res) {
    if (accountOfToken(req) < 0) return error(res, 401, "Invalid token");
    reply(res, 200, {{"max_peer_one_ab", data_.value("max_peer_one_ab", 0)}});
}

void AccountService::abSharedProfiles(const httplib::Request &req, httplib::Response &res) {
    const int account = accountOfToken(req);
    if (account < 0) return error(res, 401, "Invalid token");
    std::lock_guard lk(booksMu_);
    json profiles = json::array();
    for (const auto &b : booksOf(account)["shared"]) {
        json p = {{"guid", b["guid"]},
                  {"name", textOf(b, "name")},
                  {"owner", textOf(b, "owner")},
                  {"rule", b.value("rule", 1)}};
        if (b.contains("note")) p["note"] = b["note"];
        if (b.contains("info")) p["info"] = b["info"];
        profiles.push_back(std::move(p));
    }
    const auto answer = pageOf(req, profiles);
    if (!answer) return error(res, 400, "Bad request");
    reply(res, 200, *answer);
}

// The lock is held to the end because book points into the stored books.
void AccountService::abPeers(const httplib::Request &req, httplib::Response &res) {
    std::lock_guard lk(booksMu_);
    json *book = bookOf(req, res, req.get_param_value("ab"), false);
    if (!book) return;
    const auto answer = pageOf(req, (*book)["peers"]);
    if (!answer) return error(res, 400, "Bad request");
    reply(res, 200, *answer);
}

void AccountService::abTags(const httplib::Request &req, httplib::Response &res) {
    std::lock_guard lk(booksMu_);
    if (json *book = bookOf(req, res, req.matches[1].str(), false)) reply(res, 200, (*book)["tags"]);
}

// Permission is settled before the body is parsed, so a read-only book answers 403 even to a
// malformed body.
void AccountService::abEdit(const httplib::Request &req, httplib::Response &res, const BookEdit &edit) {
    std::lock_guard lk(booksMu_);
    json *book = bookOf(req, res, req.matches[1].str(), true);
    if (!book) return;
    const json body = parseJsonBody(req.body);
    // Only unparsable JSON is refused here; the edits check the shape themselves, because the two
    // deletions take an array and the others an object.
    if (body.is_discarded()) return error(res, 400, "Bad request");
    const auto [status, text] = edit(*book, body);
    if (!text.empty()) return error(res, status, text);
    res.status = 200; // success has an empty body
}

} // namespace velmora::servers
