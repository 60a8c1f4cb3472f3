/*
 * Turns address-book reads and edits into HTTP requests and their answers into records or error
 * texts. Reads go through the strict decoders, which throw AbRequestError, and paged lists share
 * readPages, which feeds items to a callback that stores them by key. Edits are judged by
 * jsonDecodeActionResp, where an empty text means success, and most of them share sendEdits. The
 * coroutines hold a QPointer to the model, and some to the book, because either can be destroyed
 * while a request is pending. Edits through sendEdits and addPeers leave the local peers and tags
 * as they were, while pullAbImpl replaces them.
 */
#include "models/ab_requests.h"

#include "common/small_functions.h"
#include "generated_bridge/velmora_impl.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace velmora {

namespace {

// Compact, with non-ASCII text left unescaped. The replace handler puts a substitute character
// where a string holds invalid UTF-8; the default handler would throw from dump() instead.
QString jsonText(const OrderedJson &j) {
    return QString::fromStdString(j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

std::string utf8(const QString &s) { return s.toStdString(); }

// Decodes the body, or throws the error text of an answer that is no JSON
// of the wanted kind.
OrderedJson decodeResp(const HttpResponse &response, bool wantObject) {
    // Outside the try block, so an exception from decoding the response reaches the caller
    // unchanged instead of becoming an AbRequestError.
    const QString body = decode_http_response(response);
    QString detail;
    OrderedJson j;
    try {
        j = OrderedJson::parse(body.toStdString());
        // A well-formed answer of the wrong kind takes the same path as a parse error: from here
        // on, a non-empty detail is what marks failure.
        if (wantObject ? !j.is_object() : !j.is_array())
            detail = QStringLiteral("type error: the answer is ") + QString::fromUtf8(j.type_name()) +
                     (wantObject ? QStringLiteral(", not an object") : QStringLiteral(", not a list"));
    } catch (const std::exception &e) {
        detail = QString::fromUtf8(e.what());
    }
    if (detail.isEmpty()) return j;
    // A short body usually tells more than the parser's message. Status 502 with the body "Bad
    // gateway" gives "HTTP 502, Bad gateway"; an empty body keeps the parser's message.
    if (!body.isEmpty() && body.size() < 128) detail = body;
    if (response.statusCode == 200) throw AbRequestError(detail, response.statusCode);
    throw AbRequestError(QStringLiteral("HTTP ") + QString::number(response.statusCode) + QStringLiteral(", ") + detail,
                         response.statusCode);
}

// The "error" member of an answer object, as text; none when absent or null.
std::optional<QString> errorMember(const OrderedJson &answer) {
    // Lists and the discarded value of a failed parse come through here too, and calling find()
    // for a member makes sense on objects alone.
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find("error");
    if (it == answer.end() || it->is_null()) return std::nullopt;
    // An error that is not a string is shown as its JSON, so {"error":{"code":5}} yields
    // {"code":5}. An empty string still counts as present: readPages and modelRequest throw for
    // it, jsonDecodeActionResp passes over it.
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : jsonText(*it);
}

QString errorOf(const std::exception &e) {
    // The two known error classes hold their text as a QString, which is preferred to what();
    // other exceptions fall back to what(), read as UTF-8.
    if (auto *a = dynamic_cast<const AbRequestError *>(&e)) return a->text();
    if (auto *h = dynamic_cast<const HttpError *>(&e)) return h->text();
    return QString::fromUtf8(e.what());
}

// Why the read failed, and the status of an answer the server failed it with.
void noteFailure(AbReadOutcome &outcome, const std::exception &e) {
    // Other exceptions carry no answer status here, so a status the caller has already stored in
    // outcome stays as it was.
    if (auto *a = dynamic_cast<const AbRequestError *>(&e)) outcome.status = a->status();
    outcome.error = errorOf(e);
}

} // namespace

// ---------------------------------------------------------------- records

AbProfile AbProfile::fromJson(const OrderedJson &json) {
    if (!json.is_object()) throw PayloadTypeError(std::string("type error: a profile is ") + json.type_name());
    AbProfile p;
    p.guid = payloadText(json, "guid");
    p.name = payloadText(json, "name");
    p.owner = payloadText(json, "owner");
    (void)payloadOptText(json, "note"); // must be a text, not kept
    // Kept as raw JSON of whatever kind; absent and null both leave info empty.
    if (auto it = json.find("info"); it != json.end() && !it->is_null()) p.info = *it;
    // An absent or null rule leaves 0, which is none of the listed rights. A present one must be a
    // JSON integer: 2 passes, 2.0 and "2" throw.
    if (auto it = json.find("rule"); it != json.end() && !it->is_null()) {
        if (!it->is_number_integer()) throw PayloadTypeError("type error: \"rule\" is no integer");
        p.rule = it->get<int>();
    }
    return p;
}

AbTag AbTag::fromJson(const OrderedJson &json) {
    if (!json.is_object()) throw PayloadTypeError(std::string("type error: a tag is ") + json.type_name());
    AbTag t;
    t.name = payloadText(json, "name");
    auto it = json.find("color");
    if (it == json.end() || !it->is_number_integer())
        throw PayloadTypeError("type error: the tag \"" + utf8(t.name) + "\" has no integer \"color\"");
    // Keeping the low 32 bits lets a colour arrive signed or unsigned: -16777216 and 4278190080
    // both become 0xFF000000.
    t.color = QRgb(it->get<int64_t>() & 0xFFFFFFFF);
    return t;
}

// ---------------------------------------------------------------- answers

OrderedJson jsonDecodeRespMap(const HttpResponse &response) { return decodeResp(response, true); }
OrderedJson jsonDecodeRespList(const HttpResponse &response) { return decodeResp(response, false); }

// Success is status 200 with an empty body, nothing else. A 403 with {"error":"denied"} gives
// "denied", a 500 with the body "oops" gives "HTTP 500, oops", and a 200 with the body "{}" gives
// "{}", which callers treat as an error.
QString jsonDecodeActionResp(const HttpResponse &response) {
    const QString body = decode_http_response(response);
    if (response.statusCode == 200 && body.isEmpty()) return {};
    // Parsing without exceptions gives a discarded value for a body that is no JSON; errorMember
    // finds nothing in it and the plain text below is used.
    const OrderedJson answer = OrderedJson::parse(body.toStdString(), nullptr, false);
    if (const auto e = errorMember(answer); e && !e->isEmpty()) return *e;
    QString text;
    if (response.statusCode != 200) text = QStringLiteral("HTTP ") + QString::number(response.statusCode);
    if (!body.isEmpty()) text = text.isEmpty() ? body : text + QStringLiteral(", ") + body;
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// The path must begin with a slash, because the slashes at the end of the configured path are
// removed before the two are joined: "/x//" and "/api/ab/peers" give "/x/api/ab/peers".
QString abRequestUrl(const QString &apiServer, const QString &path, const QUrlQuery &query) {
    QUrl base(apiServer.trimmed());
    QUrl url;
    url.setScheme(base.scheme());
    url.setHost(base.host());
    // port() is -1 when the address names none, and setting -1 leaves the new URL without a port
    // as well.
    url.setPort(base.port());
    QString basePath = base.path();
    while (basePath.endsWith(QLatin1Char('/'))) basePath.chop(1);
    // setPath takes decoded text, so a "?" inside a guid is escaped rather than starting a query.
    url.setPath(basePath + path);
    if (!query.isEmpty()) url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

HttpHeaders abHeaders(VelmoraImpl &core, bool emptyBody) {
    HttpHeaders headers = getHttpHeaders(core);
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    if (emptyBody) headers.insert(QStringLiteral("Content-Length"), QStringLiteral("0"));
    return headers;
}

QString accessTokenDigest(const QString &token) {
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The callback is copied into the coroutine, but what it captures by reference is not; the caller
// must keep those objects alive until the reading ends.
QCoro::Task<PagedReading> readPages(HttpService &http, HttpMethod method, QString url, HttpHeaders headers,
                                    QUrlQuery extraQuery, std::function<bool(const OrderedJson &)> add,
                                    bool notFoundEnds) {
    long long total = 0;
    for (int page = 1;; ++page) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("current"), QString::number(page));
        query.addQueryItem(QStringLiteral("pageSize"), QString::number(kAbPageSize));
        // The extra items are repeated on every page, as the query is built afresh each time.
        for (const auto &[k, v] : extraQuery.queryItems()) query.addQueryItem(k, v);
        QUrl target(url);
        // Replaces any query already in url, so further parameters have to come through
        // extraQuery.
        target.setQuery(query);
        auto sent = http.sendRequest(target.toString(QUrl::FullyEncoded), method, headers);
        const HttpResponse response = co_await sent;
        const int status = response.statusCode;
        // Tested before decoding, because the body of a 404 need not be JSON and would make
        // jsonDecodeRespMap throw. Without notFoundEnds a 404 goes on and fails like other
        // statuses.
        if (notFoundEnds && status == 404) {
            qDebug().noquote() << QStringLiteral("HTTP 404, api server doesn't support shared address book");
            co_return PagedReading{false, status};
        }
        const OrderedJson answer = jsonDecodeRespMap(response);
        // The server's own error text comes before the bare status: a 500 with {"error":"busy"} is
        // reported as "busy", still with status 500.
        if (const auto e = errorMember(answer)) throw AbRequestError(*e, status);
        if (status != 200) throw AbRequestError(QStringLiteral("HTTP ") + QString::number(status), status);
        bool anyNew = false;
        // Without "total" the answer's "data" is not looked at; total is then still 0 on the first
        // page, and the reading ends there as complete.
        if (answer.contains("total")) {
            try {
                // The first total other than 0 holds for the whole reading; later pages cannot
                // move the end.
                if (total == 0) {
                    const auto &t = answer["total"];
                    if (!t.is_number_integer()) throw PayloadTypeError("type error: \"total\" is no integer");
                    total = t.get<long long>();
                }
                auto data = answer.find("data");
                if (data != answer.end() && data->is_array())
                    for (const auto &item : *data) anyNew = add(item) || anyNew;
            } catch (const PayloadTypeError &e) {
                // Rethrown with the status, which a PayloadTypeError lacks and which callers pass
                // on to the model. Items added before the bad one stay stored.
                throw AbRequestError(QString::fromUtf8(e.what()), status);
            }
        }
        // With a total of 250, pages 1 and 2 cover 100 and 200 and the loop goes on; page 3 covers
        // 300 and ends it. A total of 0 ends after one page.
        if (static_cast<long long>(page) * kAbPageSize >= total) co_return PagedReading{true, status};
        // A total that does not fit what the pages bring must not keep the
        // client asking for ever.
        if (!anyNew || page >= kAbMaxPages) {
            qDebug().noquote() << QStringLiteral("paged reading stopped at page ") + QString::number(page) +
                                      QStringLiteral(" of a total of ") + QString::number(total);
            // Stopping early still counts as complete, so callers show no error for a total that
            // was too high.
            co_return PagedReading{true, status};
        }
    }
}

// ---------------------------------------------------------------- model-level requests

namespace {

// Keeps a 404 apart from a failure, since the callers judge it differently: getPersonalAbGuid
// counts it as success, getAbSettings does not.
enum class ModelAnswer { failed, notFound, read };

// One POST without a body to the model-level path, whose answer object read
// takes (it may throw PayloadTypeError). A failure is logged after prefix
// and handed to the model.
QCoro::Task<ModelAnswer> modelRequest(AbModel &model, QString path, bool quiet, QString logPrefix, QString notFoundLine,
                                      std::function<void(const OrderedJson &)> read) {
    // The model may be destroyed during either co_await, so guard is checked after each before the
    // reference is used again.
    QPointer<AbModel> guard(&model);
    int status = 0;
    QString error;
    try {
        const QString api = co_await model.core().mainGetApiServer();
        if (!guard) co_return ModelAnswer::failed;
        auto sent = model.http().sendRequest(abRequestUrl(api, path), HttpMethod::post, abHeaders(model.core(), true));
        const HttpResponse response = co_await sent;
        if (!guard) co_return ModelAnswer::failed;
        status = response.statusCode;
        // Leaves before decoding and without touching the model's list error, since a 404 here
        // means a missing feature and not a failed read.
        if (status == 404) {
            qDebug().noquote() << notFoundLine;
            co_return ModelAnswer::notFound;
        }
        const OrderedJson answer = jsonDecodeRespMap(response);
        if (const auto e = errorMember(answer)) throw AbRequestError(*e, status);
        if (status != 200) throw AbRequestError(QStringLiteral("HTTP ") + QString::number(status), status);
        // Runs right after the guard check with no suspension between, which is what lets the
        // callers' lambdas hold the model by plain reference.
        read(answer);
        co_return ModelAnswer::read;
    } catch (const std::exception &e) {
        error = errorOf(e);
    }
    qDebug().noquote() << logPrefix + error;
    // The status is still 0 if the failure came before an answer.
    if (guard) model.setListPullError(error, quiet, status);
    co_return ModelAnswer::failed;
}

} // namespace

QCoro::Task<bool> getPersonalAbGuid(AbModel &model, bool quiet) {
    // On a 404 this is not run, so personalGuid keeps the value it had before the call.
    auto read = [&model](const OrderedJson &answer) { model.personalGuid = payloadOptText(answer, "guid"); };
    auto asking =
        modelRequest(model, QStringLiteral("/api/ab/personal"), quiet, QStringLiteral("get personal ab err: "),
                     QStringLiteral("HTTP 404, current api server is legacy mode"), read);
    // 404 is a legacy server: no guid, and no failure.
    co_return co_await asking != ModelAnswer::failed;
}

QCoro::Task<bool> getAbSettings(AbModel &model, bool quiet) {
    auto read = [&model](const OrderedJson &answer) {
        auto it = answer.find("max_peer_one_ab");
        if (it == answer.end() || it->is_null()) {
            // 0 means no limit: isFull and addPeers both test for a limit above 0 first.
            model.maxPeersPerBook = 0;
            return;
        }
        if (!it->is_number_integer()) throw PayloadTypeError("type error: \"max_peer_one_ab\" is no integer");
        // Clamped before narrowing to int: -5 becomes 0, thus no limit, and 3000000000 becomes
        // 2147483647 instead of wrapping to a negative number.
        model.maxPeersPerBook = int(std::clamp<int64_t>(it->get<int64_t>(), 0, std::numeric_limits<int>::max()));
    };
    auto asking =
        modelRequest(model, QStringLiteral("/api/ab/settings"), quiet, QStringLiteral("get ab settings err: "),
                     QStringLiteral("HTTP 404, api server doesn't support shared address book"), read);
    co_return co_await asking == ModelAnswer::read;
}

// profiles is filled through a reference and must outlive the task. Profiles read before a failure
// stay in it, so a false result does not mean an unchanged list.
QCoro::Task<bool> getSharedAbProfiles(AbModel &model, KeyedRecords<AbProfile> &profiles, bool quiet) {
    QPointer<AbModel> guard(&model);
    AbReadOutcome outcome;
    try {
        const QString api = co_await model.core().mainGetApiServer();
        if (!guard) co_return false;
        auto add = [&profiles](const OrderedJson &item) {
            AbProfile p = AbProfile::fromJson(item);
            // The key is copied first because p is moved in the same call; passing p.name would
            // let put look up a moved-from string. Profiles are keyed by name, so a later one of
            // the same name replaces the earlier.
            const QString key = p.name;
            return profiles.put(key, std::move(p));
        };
        auto reading =
            readPages(model.http(), HttpMethod::post, abRequestUrl(api, QStringLiteral("/api/ab/shared/profiles")),
                      abHeaders(model.core(), true), {}, add, true);
        const PagedReading r = co_await reading;
        // False here stems from a 404: the caller learns that there are no shared books, but the
        // model gets no error.
        co_return r.complete;
    } catch (const std::exception &e) {
        noteFailure(outcome, e);
    }
    qDebug().noquote() << QStringLiteral("_getSharedAbProfiles err: ") + outcome.error;
    if (guard) model.setListPullError(outcome.error, quiet, outcome.status);
    co_return false;
}

// ---------------------------------------------------------------- Ab

bool Ab::isFull() const {
    // A limit of 100 makes a book with 100 peers full; a limit of 0 or a missing model never does.
    return model_ && model_->maxPeersPerBook >= 1 && peers.value().size() >= model_->maxPeersPerBook;
}

void Ab::readEnded(const AbReadOutcome &outcome, bool quiet) {
    if (!model_) return;
    if (!outcome.complete && !quiet)
        pullError.set(model_->tr(QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") +
                      model_->tr(outcome.error));
    // Looks at the error now showing, not just at this read's: a quiet read answered with 401
    // signs out as well if an earlier error is still displayed.
    if (!pullError.value().isEmpty() && outcome.status == 401) model_->signOut();
}

QCoro::Task<bool> Ab::pullAbImpl(bool quiet) {
    // The book itself can be destroyed while a request is pending, so self is checked along with
    // the model before members are used.
    QPointer<Ab> self(this);
    QPointer<AbModel> model = model_;
    if (!model) co_return false;
    VelmoraImpl &core = model->core();
    HttpService &http = model->http();
    // Copied because setSharedProfile may replace the profile between requests; the peers and the
    // tags must come from the same book.
    const QString guid = profile_.guid;
    const QString api = co_await core.mainGetApiServer();
    if (!self || !model) co_return false;

    AbReadOutcome peersRead;
    KeyedRecords<PeerRef> read;
    try {
        QUrlQuery extra;
        extra.addQueryItem(QStringLiteral("ab"), guid);
        // Asked once per read: the managed name is looked up only in the
        // edition that has it, and the question costs a core call.
        VelmoraImpl *managedNames = core.isOutgoingOnly() ? &core : nullptr;
        auto add = [&read, managedNames](const OrderedJson &item) {
            auto peer = std::make_shared<Peer>(Peer::fromJson(item, managedNames));
            const QString key = peer->id;
            return read.put(key, std::move(peer));
        };
        auto reading = readPages(http, HttpMethod::post, abRequestUrl(api, QStringLiteral("/api/ab/peers")),
                                 abHeaders(core, true), extra, add, false);
        const PagedReading r = co_await reading;
        peersRead.status = r.lastStatus;
        peersRead.complete = r.complete;
    } catch (const std::exception &e) {
        noteFailure(peersRead, e);
    }
    if (!self || !model) co_return false;
    // Done after a failed read too: the list then holds the peers of the pages that came before
    // the failure, or none. The tags are still asked for afterwards.
    peers.set(read.items());
    readEnded(peersRead, quiet);
    // readEnded may have set an error or signed the user out, so both objects are checked again
    // before the next request.
    if (!self || !model) co_return false;

    AbReadOutcome tagsRead;
    KeyedRecords<AbTag> readTags;
    try {
        auto sent = http.sendRequest(abRequestUrl(api, QStringLiteral("/api/ab/tags/") + guid), HttpMethod::post,
                                     abHeaders(core, true));
        const HttpResponse response = co_await sent;
        const int status = response.statusCode;
        // Stored before decoding so that readEnded knows the status even if the failure that
        // follows carries none.
        tagsRead.status = status;
        // An error object is no list, so it fails here and its body becomes the text: a 401 with
        // {"error":"x"} reads HTTP 401, {"error":"x"}.
        const OrderedJson list = jsonDecodeRespList(response);
        if (status != 200) throw AbRequestError(QStringLiteral("HTTP ") + QString::number(status), status);
        try {
            for (const auto &item : list) {
                AbTag tag = AbTag::fromJson(item);
                const QString key = tag.name;
                // A repeated tag name keeps its first place and takes the later colour.
                readTags.put(key, std::move(tag));
            }
        } catch (const PayloadTypeError &e) {
            throw AbRequestError(QString::fromUtf8(e.what()), status);
        }
        tagsRead.complete = true;
    } catch (const std::exception &e) {
        noteFailure(tagsRead, e);
    }
    if (!self || !model) co_return false;
    QStringList names;
    QMap<QString, QRgb> colors;
    // The names keep the order of the answer; the colour map is sorted by name, so order has to be
    // taken from tags.
    for (const AbTag &t : readTags.items()) {
        names.push_back(t.name);
        colors.insert(t.name, t.color);
    }
    tags.set(names);
    tagColors.set(colors);
    readEnded(tagsRead, quiet);
    const bool complete = peersRead.complete && tagsRead.complete;
    co_return complete;
}

// The guid is appended to path, which must therefore end in a slash. Edits are not undone: if the
// third of five bodies is refused, the first two stand and the last two are not sent. An empty
// list sends nothing and answers true.
QCoro::Task<bool> Ab::sendEdits(QString operation, HttpMethod method, QString path, QList<OrderedJson> bodies) {
    QPointer<AbModel> model = model_;
    if (!model) co_return false;
    try {
        VelmoraImpl &core = model->core();
        HttpService &http = model->http();
        const QString api = co_await core.mainGetApiServer();
        const QString url = abRequestUrl(api, path + profile_.guid);
        for (const OrderedJson &body : bodies) {
            // core and http are reached through the model, so they may be used only while it
            // exists.
            if (!model) co_return false;
            auto sent = http.sendRequest(url, method, abHeaders(core, false), jsonText(body));
            const HttpResponse response = co_await sent;
            const QString error = jsonDecodeActionResp(response);
            if (!error.isEmpty()) {
                if (model) model->showErrorToast(error);
                co_return false;
            }
        }
        co_return true;
    } catch (const std::exception &e) {
        qDebug().noquote() << operation + QStringLiteral(" err: ") + errorOf(e);
        co_return false;
    }
}

// An empty optional is success, a text is the reason for stopping. Peers accepted before the error
// stay on the server.
QCoro::Task<std::optional<QString>> Ab::addPeers(QList<OrderedJson> peerMaps) {
    QPointer<AbModel> model = model_;
    if (!model) co_return QStringLiteral("no address book model");
    try {
        VelmoraImpl &core = model->core();
        HttpService &http = model->http();
        const QString api = co_await core.mainGetApiServer();
        const QString url = abRequestUrl(api, QStringLiteral("/api/ab/peer/add/") + profile_.guid);
        // Taken by value because a member is erased below.
        for (OrderedJson map : peerMaps) {
            if (!model) co_return QStringLiteral("no address book model");
            const QString id = map.is_object() ? payloadText(map, "id") : QString();
            // A peer already in the book is skipped, not updated, and comes before the limit test,
            // so a full book can still be given peers it has.
            if (find(id)) continue;
            // The count as last pulled: the server has the final word.
            if (model->maxPeersPerBook > 0 && peers.value().size() >= model->maxPeersPerBook)
                co_return model->tr(QStringLiteral("exceed_max_devices"));
            // A personal book is sent no "password" and a shared one no "hash", matching the split
            // between changePersonalHashPassword and changeSharedPassword.
            map.erase(personal_ ? "password" : "hash");
            auto sent = http.sendRequest(url, HttpMethod::post, abHeaders(core, false), jsonText(map));
            const HttpResponse response = co_await sent;
            const QString error = jsonDecodeActionResp(response);
            if (!error.isEmpty()) co_return error;
        }
        co_return std::nullopt;
    } catch (const std::exception &e) {
        co_return errorOf(e);
    }
}

QCoro::Task<bool> Ab::changeTagForPeers(QStringList ids, QStringList tagList) {
    QList<OrderedJson> bodies;
    // Made an array outright so that an empty tagList is sent as [], which a default JSON value,
    // being null, would not give.
    OrderedJson tagJson = OrderedJson::array();
    for (const QString &t : tagList) tagJson.push_back(utf8(t));
    // One request per peer, each with the whole tag list: ids a and b with tag x give
    // {"id":"a","tags":["x"]} and the same for b.
    for (const QString &id : ids) bodies.push_back({{"id", utf8(id)}, {"tags", tagJson}});
    auto sending =
        sendEdits(QStringLiteral("changeTagForPeers"), HttpMethod::put, QStringLiteral("/api/ab/peer/update/"), bodies);
    co_return co_await sending;
}

QCoro::Task<bool> Ab::changeAlias(QString id, QString alias) {
    auto sending = sendEdits(QStringLiteral("changeAlias"), HttpMethod::put, QStringLiteral("/api/ab/peer/update/"),
                             {OrderedJson{{"id", utf8(id)}, {"alias", utf8(alias)}}});
    co_return co_await sending;
}

QCoro::Task<bool> Ab::changeNote(QString id, QString note) {
    auto sending = sendEdits(QStringLiteral("changeNote"), HttpMethod::put, QStringLiteral("/api/ab/peer/update/"),
                             {OrderedJson{{"id", utf8(id)}, {"note", utf8(note)}}});
    co_return co_await sending;
}

QCoro::Task<bool> Ab::changePersonalHashPassword(QString id, QString hash) {
    if (!personal_) co_return false;
    // A peer that is not in the book needs no change, so this is success without a request;
    // changeSharedPassword makes no such test.
    if (!find(id)) co_return true;
    auto sending =
        sendEdits(QStringLiteral("changeSharedPassword"), HttpMethod::put, QStringLiteral("/api/ab/peer/update/"),
                  {OrderedJson{{"id", utf8(id)}, {"hash", utf8(hash)}}});
    co_return co_await sending;
}

QCoro::Task<bool> Ab::changeSharedPassword(QString id, QString password) {
    if (personal_) co_return false;
    auto sending =
        sendEdits(QStringLiteral("changeSharedPassword"), HttpMethod::put, QStringLiteral("/api/ab/peer/update/"),
                  {OrderedJson{{"id", utf8(id)}, {"password", utf8(password)}}});
    co_return co_await sending;
}

// All ids travel in one request as a JSON array, unlike the tag changes, which take one request
// per peer.
QCoro::Task<bool> Ab::deletePeers(QStringList ids) {
    OrderedJson list = OrderedJson::array();
    for (const QString &id : ids) list.push_back(utf8(id));
    auto sending =
        sendEdits(QStringLiteral("deletePeers"), HttpMethod::delete_, QStringLiteral("/api/ab/peer/"), {list});
    co_return co_await sending;
}

QCoro::Task<bool> Ab::addTags(QStringList tagList, QMap<QString, QRgb> colors) {
    // New colours avoid those the book used before this call.
    std::vector<QRgb> used;
    for (QRgb c : tagColors.value()) used.push_back(c);
    QList<OrderedJson> bodies;
    for (const QString &tag : tagList) {
        // A colour given by the caller wins; otherwise one is derived from the tag name and the
        // colours in use.
        const QRgb color = colors.contains(tag) ? colors.value(tag) : str2color2(tag, used).rgba();
        // QRgb is unsigned, so widening gives a positive number: opaque blue, 0xFF0000FF, is sent
        // as 4278190335. AbTag::fromJson reads that form back.
        bodies.push_back({{"name", utf8(tag)}, {"color", static_cast<int64_t>(color)}});
    }
    auto sending = sendEdits(QStringLiteral("addTags"), HttpMethod::post, QStringLiteral("/api/ab/tag/add/"), bodies);
    co_return co_await sending;
}

QCoro::Task<bool> Ab::renameTag(QString oldName, QString newName) {
    // Checked against the names last pulled, and before any request. Renaming a tag to its own
    // name is refused too.
    if (tags.value().contains(newName)) {
        if (model_) model_->showErrorToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
        co_return false;
    }
    auto sending = sendEdits(QStringLiteral("renameTag"), HttpMethod::put, QStringLiteral("/api/ab/tag/rename/"),
                             {OrderedJson{{"old", utf8(oldName)}, {"new", utf8(newName)}}});
    co_return co_await sending;
}

QCoro::Task<bool> Ab::setTagColor(QString tag, QRgb color) {
    auto sending = sendEdits(QStringLiteral("setTagColor"), HttpMethod::put, QStringLiteral("/api/ab/tag/update/"),
                             {OrderedJson{{"name", utf8(tag)}, {"color", static_cast<int64_t>(color)}}});
    co_return co_await sending;
}

QCoro::Task<bool> Ab::deleteTag(QString tag) {
    // The body is an array holding the one name, so it is ["x"] and not the bare string.
    auto sending = sendEdits(QStringLiteral("deleteTag"), HttpMethod::delete_, QStringLiteral("/api/ab/tag/"),
                             {OrderedJson::array({utf8(tag)})});
    co_return co_await sending;
}

QCoro::Task<void> Ab::syncFromRecent(PeerList recent) {
    QPointer<Ab> self(this);
    QPointer<AbModel> model = model_;
    if (!model) co_return;
    try {
        VelmoraImpl &core = model->core();
        HttpService &http = model->http();
        const QString api = co_await core.mainGetApiServer();
        const QString url = abRequestUrl(api, QStringLiteral("/api/ab/peer/update/") + profile_.guid);
        bool listChanged = false;
        bool hashChanged = false;
        // A copy of the list, so a pull that replaces peers during an await does not disturb the
        // loop. The elements are shared pointers, so the changes below still reach the same Peer
        // objects.
        const PeerList mine = peers.value();
        for (const PeerRef &peer : mine) {
            PeerRef other;
            for (const PeerRef &r : recent)
                if (r->id == peer->id) {
                    other = r;
                    break;
                }
            if (!other) continue;
            OrderedJson changed = OrderedJson::object();
            // Takes over a value that is neither empty nor equal to the present one. The local
            // peer changes at once, before the server has answered.
            auto take = [&](const char *key, QString Peer::*field) {
                const QString &v = (*other).*field;
                if (v.isEmpty() || v == (*peer).*field) return;
                (*peer).*field = v;
                changed[key] = utf8(v);
            };
            // With sameServer true, the user name, host name and platform are left alone; the hash
            // is still compared in a personal book.
            if (peer->sameServer != true) {
                take("username", &Peer::username);
                take("hostname", &Peer::hostname);
                take("platform", &Peer::platform);
            }
            if (personal_) take("hash", &Peer::hash);
            // Must come before "id" is added, or no object would be empty and each matched peer
            // would cost a request. A host name going from pc1 to pc2 sends just "hostname" and
            // "id".
            if (changed.empty()) continue;
            if (changed.contains("hash")) hashChanged = true;
            changed["id"] = utf8(peer->id);
            auto sent = http.sendRequest(url, HttpMethod::put, abHeaders(core, false), jsonText(changed));
            const HttpResponse response = co_await sent;
            if (!self) co_return;
            const QString error = jsonDecodeActionResp(response);
            // A refused peer is logged and the loop goes on, unlike sendEdits, which stops at the
            // first error. An exception does end the whole run.
            if (error.isEmpty()) listChanged = true;
            else qDebug().noquote() << QStringLiteral("syncOnePeer errMsg: ") + error;
        }
        // The peers were changed in place without set(), so refresh() is called for the list, and
        // just when this book is the current one.
        if (listChanged && model && model->currentBookName.value() == profile_.name) peers.refresh();
        // The cache keeps the personal book's hashes.
        if (hashChanged && model) model->saveCache();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("syncFromRecent err: ") + errorOf(e);
    }
}

} // namespace velmora
