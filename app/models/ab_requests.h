// The address books of a newer account server: the records it lists about
// books and tags, the readers that turn its answers into data or an error
// text, the paged reading of its lists, and `Ab`, one personal or shared
// book read page by page whose every edit becomes requests.
#pragma once

#include "models/ab_model.h"
#include "utils/http_service.h"

#include <QHash>
#include <QUrlQuery>

#include <functional>
#include <optional>

namespace velmora {

// One book as the server lists it. rule: 1 read only, 2 read and write,
// 3 full control.
struct AbProfile {
    QString guid, name, owner;
    std::optional<OrderedJson> info;
    int rule = 0;
    // Throws PayloadTypeError for a value of the wrong kind.
    static AbProfile fromJson(const OrderedJson &json);
};

struct AbTag {
    QString name;
    QRgb color = 0;
    // Throws PayloadTypeError, also for a missing or non-integer "color".
    static AbTag fromJson(const OrderedJson &json);
};

// The error of an account-server answer, with the status of the answer
// (0 when the failure came before one).
class AbRequestError : public std::runtime_error {
public:
    AbRequestError(QString text, int status) : std::runtime_error(text.toStdString()), text_(text), status_(status) {}
    const QString &text() const { return text_; }
    int status() const { return status_; }

private:
    QString text_;
    int status_;
};

// The body as a JSON object (or list). A body that is neither throws
// AbRequestError: the body itself when shorter than 128 characters, else the
// decoding error, after "HTTP <status>, " unless the status is 200.
OrderedJson jsonDecodeRespMap(const HttpResponse &response);
OrderedJson jsonDecodeRespList(const HttpResponse &response);
// The error text of an edit's answer; "" means success.
QString jsonDecodeActionResp(const HttpResponse &response);

// The request URL: scheme, host, port and path of the configured address
// followed by the path; the configured address's own query is dropped.
QString abRequestUrl(const QString &apiServer, const QString &path, const QUrlQuery &query = {});
// Authorisation and "Content-Type"; with emptyBody also "Content-Length" 0.
HttpHeaders abHeaders(VelmoraImpl &core, bool emptyBody);

// The SHA-256 digest of an access token's UTF-8 bytes in lower-case hex:
// what binds a cache to the account without keeping the token itself.
QString accessTokenDigest(const QString &token);

// Records kept in the order first seen; a record whose key comes again
// replaces the earlier one in its place.
template <typename Record> class KeyedRecords {
public:
    // True when the key was new.
    bool put(const QString &key, Record record) {
        auto it = index_.constFind(key);
        if (it != index_.constEnd()) {
            items_[*it] = std::move(record);
            return false;
        }
        index_.insert(key, int(items_.size()));
        items_.push_back(std::move(record));
        return true;
    }
    const QList<Record> &items() const { return items_; }

private:
    QList<Record> items_;
    QHash<QString, int> index_;
};

// Reads a paged list with requests (GET or POST) of pages of 100 until the first "total" is
// reached, a page brings no new record, or 1000 pages were read. add takes
// each element of "data" and answers whether its key was new; it may throw
// PayloadTypeError. With notFoundEnds a 404 ends the reading as false.
// Throws AbRequestError when a page fails.
struct PagedReading {
    bool complete = false;
    int lastStatus = 0;
};
QCoro::Task<PagedReading> readPages(HttpService &http, HttpMethod method, QString url, HttpHeaders headers,
                                    QUrlQuery extraQuery, std::function<bool(const OrderedJson &)> add,
                                    bool notFoundEnds);
inline constexpr int kAbPageSize = 100;
inline constexpr int kAbMaxPages = 1000;

// How one read went: whether it read everything, the status the server
// last answered with, and why it failed.
struct AbReadOutcome {
    bool complete = false;
    int status = 0;
    QString error;
};

// The model-level requests of a newer server. Each answers false on a
// failure, which it logs and hands to the model's list error.
// The personal book's guid (none on a legacy server, which answers 404).
QCoro::Task<bool> getPersonalAbGuid(AbModel &model, bool quiet);
// The per-book limit; 404: a server without shared books.
QCoro::Task<bool> getAbSettings(AbModel &model, bool quiet);
// Adds the shared books' profiles to the list; 404: none.
QCoro::Task<bool> getSharedAbProfiles(AbModel &model, KeyedRecords<AbProfile> &profiles, bool quiet);

// A book of a newer server, reached by its profile's guid.
class Ab : public BaseAb {
    Q_OBJECT
public:
    Ab(AbModel &model, AbProfile profile, bool personal)
        : BaseAb(model), profile_(std::move(profile)), personal_(personal) {}

    QString name() const override { return personal_ ? kPersonalAbName : profile_.name; }
    const AbProfile &profile() const { return profile_; }
    bool personal() const { return personal_; }
    void setSharedProfile(AbProfile profile) { profile_ = std::move(profile); }

    QCoro::Task<std::optional<QString>> addPeers(QList<OrderedJson> peerMaps) override;
    QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
    QCoro::Task<bool> changeAlias(QString id, QString alias) override;
    QCoro::Task<bool> changeNote(QString id, QString note) override;
    QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
    QCoro::Task<bool> changeSharedPassword(QString id, QString password) override;
    QCoro::Task<bool> deletePeers(QStringList ids) override;
    QCoro::Task<bool> addTags(QStringList tags, QMap<QString, QRgb> colors) override;
    QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
    QCoro::Task<bool> setTagColor(QString tag, QRgb color) override;
    QCoro::Task<bool> deleteTag(QString tag) override;
    QCoro::Task<void> syncFromRecent(PeerList recent) override;
    bool isFull() const override;

protected:
    QCoro::Task<bool> pullAbImpl(bool quiet) override;

private:
    // Sends the edits in order; the first error is toasted and ends them.
    // Failures before an answer are logged after the operation's name.
    QCoro::Task<bool> sendEdits(QString operation, HttpMethod method, QString path, QList<OrderedJson> bodies);
    // A failed read is shown unless quiet; a 401 while an error shows signs out.
    void readEnded(const AbReadOutcome &outcome, bool quiet);

    AbProfile profile_;
    bool personal_;
};

} // namespace velmora
