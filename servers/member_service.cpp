/*
 * Plays a member site from one JSON document: sign-in by password or QR code, a member's
 * computers, repairs, reboots, aliases and order lists. The constructor ties each path to a
 * handler, and most handlers first turn the session cookie into an index into data_["members"].
 * That member's "computers" list then decides which computer rows the request may reach. dataMu_
 * guards the changing data and repairs, accessMu_ the credential countdowns and qrMu_ the QR
 * attempts; no handler holds two of these at once. Sessions and wrong tries lock themselves.
 */
#include "member_service.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmora::servers {
namespace {

using nlohmann::json;

// The HTTP status and the envelope's code are separate: a computer that is not found goes out as
// HTTP 200 with code 404, while a missing session is 401 in both. Clients must read the code as
// well as the status.
void envelope(httplib::Response &res, int httpStatus, int code, const std::string &message, json reason, json data) {
    res.status = httpStatus;
    json body = {{"code", code}, {"message", message}, {"reason", std::move(reason)}, {"data", std::move(data)}};
    res.set_content(body.dump(), "application/json");
}

void success(httplib::Response &res, json data) { envelope(res, 200, 200, "ok", nullptr, std::move(data)); }

void signedOut(httplib::Response &res) { envelope(res, 401, 401, "登入已失效，請重新登入", nullptr, nullptr); }

// Packs the bytes into groups of six bits, one character each, without padding. 32 bytes are 256
// bits: 42 whole groups and 4 bits over, so 43 characters.
std::string randomUrlSafe(int bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), bytes) != 1) throw std::runtime_error("no random source");
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned bits = 0, have = 0;
    for (unsigned char c : raw) {
        // At most 12 bits are pending here, 4 left over and 8 new. Older bits that shift upwards
        // are masked off when a digit is picked.
        bits = (bits << 8) | c;
        have += 8;
        while (have >= 6) {
            out += digits[(bits >> (have - 6)) & 63];
            have -= 6;
        }
    }
    // The leftover bits are filled up with zeros on the right; 4 bits are shifted left by 2 to
    // form the last digit.
    if (have > 0) out += digits[(bits << (6 - have)) & 63];
    return out;
}

// base64url without padding of SHA-256(text): the S256 code challenge.
std::string s256(const std::string &text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
    // 32 bytes encode to 44 characters and a terminating zero, which fits; the count returned
    // below leaves the zero out.
    unsigned char encoded[64];
    const int n = EVP_EncodeBlock(encoded, digest, sizeof digest);
    std::string out(reinterpret_cast<char *>(encoded), size_t(n));
    // Base64 differs from its URL form in two characters and the padding. Removing the single "="
    // leaves 43 characters, the form in which a client sends its challenge.
    for (char &c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

// A missing key, a value of another type and a discarded body all give "", so callers test only
// for empty text.
std::string textIn(const json &body, const char *key) {
    return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                                           : std::string();
}

long long epochMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Compares without stopping at the first difference.
bool samePassword(const std::string &given, const std::string &stored) {
    // CRYPTO_memcmp reads the same number of bytes from both texts, so the sizes must be known to
    // be equal before it runs.
    return given.size() == stored.size() && CRYPTO_memcmp(given.data(), stored.data(), given.size()) == 0;
}

// gmtime_r fills a local struct; gmtime would share one static buffer between the worker threads.
std::string isoUtc(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// What a member sees of a computer: the row without the service's own keys.
json publicRow(const json &computer) {
    // This is a list of what may be shown, so keys such as "peerId" or "repairScript" stay inside
    // the service. A new column reaches members only once it is named here.
    json row = json::object();
    for (const char *key :
         {"computerId", "number", "name", "alias", "expiresAt", "state", "message", "canConnect", "canRepair"})
        if (computer.contains(key)) row[key] = computer[key];
    return row;
}

} // namespace

// Turns relative leases into dates at load time, so demo data does not go stale: a leaseDays of
// 1.5 becomes an expiresAt 129600 seconds from now, and a negative one lies in the past. leaseDays
// is removed, so a second pass would not move the date.
json withLeaseEnds(json data) {
    const std::time_t now = std::time(nullptr);
    if (data.contains("computers") && data["computers"].is_array())
        for (auto &c : data["computers"])
            if (c.is_object() && c.contains("leaseDays") && c["leaseDays"].is_number()) {
                const double days = c["leaseDays"].get<double>();
                c["expiresAt"] = isoUtc(now + std::time_t(days * 86400));
                c.erase("leaseDays");
            }
    return data;
}

// Bad syntax gives a discarded value, which is no object, so it ends in the same exception as a
// file holding, say, an array.
json loadDemoData(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the demo data " + path);
    std::stringstream text;
    text << in.rdbuf();
    json data = json::parse(text.str(), nullptr, false);
    if (!data.is_object()) throw std::runtime_error("the demo data " + path + " is not a JSON object");
    return withLeaseEnds(std::move(data));
}

// Only single fields are moved out of options, so the request log's path can still be read at the
// end. A negative qrAutoApproveSeconds switches automatic approval off.
MemberService::MemberService(MemberServiceOptions options)
    : LoopbackService(std::move(options.tls)), data_(std::move(options.data)), sessions_(options.sessionSeconds),
      wrongTries_(options.lockoutSeconds), qrSeconds_(std::clamp(options.qrSeconds, 1, 900)),
      qrAutoApproveSeconds_(options.qrAutoApproveSeconds), qrPreviousRefusal_(options.qrPreviousRefusal),
      simPeersPath_(std::move(options.simPeersPath)) {
    if (!data_.is_object()) data_ = json::object();
    // Missing or mistyped sections become empty arrays here, which lets the handlers iterate over
    // them without checking.
    for (const char *key : {"members", "computers", "orders", "renewals"})
        if (!data_.contains(key) || !data_[key].is_array()) data_[key] = json::array();
    post("/user/login", [this](const httplib::Request &q, httplib::Response &r) { login(q, r); });
    get("/api/remote/computers", [this](const httplib::Request &q, httplib::Response &r) { computers(q, r); });
    post("/user/logout", [this](const httplib::Request &q, httplib::Response &r) { logout(q, r); });
    post("/api/remote/access", [this](const httplib::Request &q, httplib::Response &r) { access(q, r); });
    post("/api/remote/repair/start", [this](const httplib::Request &q, httplib::Response &r) { repairStart(q, r); });
    post("/api/remote/repair/status", [this](const httplib::Request &q, httplib::Response &r) { repairStatus(q, r); });
    post("/rebootComputer", [this](const httplib::Request &q, httplib::Response &r) { reboot(q, r); });
    post("/api/remote/computer-alias",
         [this](const httplib::Request &q, httplib::Response &r) { computerAlias(q, r); });
    for (const char *kind : {"orders", "renewals"})
        get(std::string("/user/") + kind,
            [this, kind = std::string(kind)](const httplib::Request &q, httplib::Response &r) { records(kind, q, r); });
    post("/api/line/qr/native-create", [this](const httplib::Request &q, httplib::Response &r) { qrCreate(q, r); });
    // The three steps need the same proof of ownership, so they share one handler and differ only
    // by the name captured here.
    for (const char *step : {"status", "redeem", "cancel"})
        post(std::string("/api/line/qr/native-") + step,
             [this, step = std::string(step)](const httplib::Request &q, httplib::Response &r) {
                 qrWithProof(step, q, r);
             });
    // The member site's pages, which the portal opens in the browser.
    for (const char *page :
         {"/", "/reservation/", "/order", "/register/", "/login/", "/contact-us/", "/login/line-qr/phone.html", "/m/"})
        get(page, [page = std::string(page)](const httplib::Request &, httplib::Response &r) {
            r.set_content("<!doctype html><title>ORVO</title><p>" + page + "</p>", "text/html; charset=utf-8");
        });
    if (!options.requestLogPath.empty())
        // Sign-in bodies carry passwords and QR proofs.
        setRequestLog(options.requestLogPath, [](const std::string &path) {
            return path != "/user/login" && path.rfind("/api/line/qr/", 0) != 0;
        });
}

// Handlers use the members below: stop serving before they go.
MemberService::~MemberService() { stop(); }

void MemberService::endAllSessions() { sessions_.clear(); }

nlohmann::json MemberService::savedState() const { return {{"sessions", sessions_.saved()}}; }

// Sessions name their member by index, so a saved state fits only data that keeps its members in
// the same order.
void MemberService::restoreState(const nlohmann::json &state) {
    if (state.is_object() && state.contains("sessions")) sessions_.restore(state["sessions"]);
}

int MemberService::liveSessions() const { return int(sessions_.live().size()); }

// Signs in by e-mail in any letter case or by exact phone number. A wrong password and an unknown
// name get the same answer, and an account already locked is refused even with the right password.
void MemberService::login(const httplib::Request &req, httplib::Response &res) {
    const json body = parseJsonBody(req.body);
    auto text = [&](const char *key) {
        return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                                               : std::string();
    };
    const std::string email = lower(text("email")), phone = text("phone"), password = text("password");
    int named = -1, found = -1;
    const json &members = data_["members"];
    // The loop does not stop at a match. If several members share a name, the last one named takes
    // the count of tries, and the last whose password fits is signed in.
    for (size_t i = 0; i < members.size(); ++i) {
        const json &m = members[i];
        if (!m.is_object() || !m.contains("password") || !m["password"].is_string()) continue;
        const bool isNamed = (!email.empty() && m.value("email", "") != "" && lower(m.value("email", "")) == email) ||
                             (!phone.empty() && m.value("phone", "") == phone);
        if (!isNamed) continue;
        named = int(i);
        if (samePassword(password, m["password"].get<std::string>())) found = int(i);
    }
    // Tries are counted per member named; an unknown name locks nothing.
    const std::string key = std::to_string(named);
    // The lock is asked before the password's result is used. With a limit of five, the fifth
    // wrong try still gets 401 and the next one 429.
    if (named >= 0 && wrongTries_.locked(key))
        return envelope(res, 429, 429, "嘗試次數過多，請稍後再試", "too_many_attempts", nullptr);
    if (found < 0) {
        if (named >= 0) wrongTries_.wrong(key);
        return envelope(res, 401, 401, "帳號或密碼錯誤", "invalid_credentials", nullptr);
    }
    wrongTries_.right(key);
    res.headers.emplace("Set-Cookie", newSession(found));
    success(res, json::object());
}

// The cookie's Max-Age equals the session's own lifetime, so both end at about the same time.
// Secure is added only under TLS, because clients may withhold such a cookie over plain HTTP.
std::string MemberService::newSession(int member) {
    const std::string value = sessions_.issue(member);
    std::string cookie =
        std::string(kMemberCookie) + "=" + value + "; Path=/; HttpOnly; Max-Age=" + std::to_string(sessions_.seconds());
    if (secure()) cookie += "; Secure";
    return cookie;
}

// Call with qrMu_ held. Erasing moves the elements, so any pointer from an earlier qrFind is
// invalid afterwards.
void MemberService::qrDropOld() {
    const auto now = std::chrono::steady_clock::now();
    const auto life = std::chrono::seconds(qrSeconds_);
    // An attempt is kept for one more lifetime after its end, so that a client still polling hears
    // "expired" and not a failed proof. With 120 seconds it goes 240 seconds after its creation.
    std::erase_if(qrAttempts_, [&](const QrAttempt &a) { return a.ends + life <= now; });
    // Attempts are appended, so the oldest are at the front and the newest kQrKept remain.
    if (qrAttempts_.size() > kQrKept) qrAttempts_.erase(qrAttempts_.begin(), qrAttempts_.end() - kQrKept);
    if (qrCancels_.size() > kQrKept) qrCancels_.erase(qrCancels_.begin(), qrCancels_.end() - kQrKept);
}

// An empty code means the newest attempt, a convenience for the control methods; the request
// handlers rule out an empty code themselves. The pointer is good only under qrMu_ and until the
// list next changes.
MemberService::QrAttempt *MemberService::qrFind(const std::string &deviceCode) {
    qrDropOld();
    if (qrAttempts_.empty()) return nullptr;
    if (deviceCode.empty()) return &qrAttempts_.back();
    for (auto &a : qrAttempts_)
        if (a.deviceCode == deviceCode) return &a;
    return nullptr;
}

// Sets the status whatever it was before, even on an attempt that is already over. approveQr is
// stricter and acts only on a pending one.
void MemberService::qrSetStatus(const std::string &deviceCode, const std::string &status) {
    std::lock_guard lk(qrMu_);
    if (QrAttempt *a = qrFind(deviceCode)) a->status = status;
}

void MemberService::approveQr(const std::string &deviceCode, int member) {
    std::lock_guard lk(qrMu_);
    if (QrAttempt *a = qrFind(deviceCode); a && a->status == "pending") {
        a->status = "approved";
        a->member = member;
    }
}
void MemberService::cancelQr(const std::string &deviceCode) { qrSetStatus(deviceCode, "cancelled"); }
void MemberService::expireQr(const std::string &deviceCode) { qrSetStatus(deviceCode, "expired"); }
void MemberService::consumeQr(const std::string &deviceCode) { qrSetStatus(deviceCode, "consumed"); }

std::vector<MemberService::QrAttempt> MemberService::qrAttempts() const {
    std::lock_guard lk(qrMu_);
    return qrAttempts_;
}

std::vector<std::string> MemberService::qrCancels() const {
    std::lock_guard lk(qrMu_);
    return qrCancels_;
}

void MemberService::setQrPreviousRefusal(int status) {
    std::lock_guard lk(qrMu_);
    qrPreviousRefusal_ = status;
}

// Starts an attempt, optionally in place of an earlier one. The client sends only the hash of its
// verifier here and must show the verifier itself in the later steps.
void MemberService::qrCreate(const httplib::Request &req, httplib::Response &res) {
    const json body = parseJsonBody(req.body);
    const std::string state = textIn(body, "state"), challenge = textIn(body, "code_challenge");
    if (textIn(body, "client_id") != "brisel-macos" || state.empty() || challenge.empty() ||
        textIn(body, "code_challenge_method") != "S256")
        return envelope(res, 400, 400, "bad request", "bad_request", nullptr);
    std::lock_guard lk(qrMu_);
    if (body.contains("previous")) {
        const json &previous = body["previous"];
        QrAttempt *old = qrFind(textIn(previous, "device_code"));
        // Replacing an attempt takes the same proof as the other steps: device code, state and a
        // verifier that hashes to the stored challenge. The check for an empty code is needed
        // because qrFind would answer it with the newest attempt.
        const bool known = old && !textIn(previous, "device_code").empty() && old->state == textIn(previous, "state") &&
                           s256(textIn(previous, "code_verifier")) == old->challenge && !old->retired &&
                           (old->status == "pending" || old->status == "approved");
        // This returns before anything is changed, so a refused replacement leaves the old attempt
        // as it was and creates no new one.
        if (!known)
            return envelope(res, qrPreviousRefusal_, qrPreviousRefusal_, "previous attempt unknown", "qr_previous",
                            nullptr);
        // The separate flag outlasts the status, which the control methods can still overwrite, so
        // an attempt can be replaced only once.
        old->retired = true;
        old->status = "cancelled";
    }
    QrAttempt a;
    a.deviceCode = randomUrlSafe(32);
    a.state = state;
    a.challenge = challenge;
    a.status = "pending";
    a.created = std::chrono::steady_clock::now();
    a.ends = a.created + std::chrono::seconds(qrSeconds_);
    // A copy goes into the list and the answer is built from the local one, since growing or
    // trimming the list may move its elements.
    qrAttempts_.push_back(a);
    qrDropOld();
    // The client gets the end as wall-clock milliseconds, now + 120000 for 120 seconds, while the
    // service judges it by the steady clock.
    success(res, {{"state", state},
                  {"device_code", a.deviceCode},
                  {"phoneUrl", baseUrl() + "/login/line-qr/phone.html#" + randomHex(32)},
                  {"expiresAt", epochMs() + qrSeconds_ * 1000LL}});
}

// Looks up the attempt, checks the proof, brings its status up to date and then takes the step. An
// unknown device code, a wrong state and a wrong verifier are answered alike. "status" has no
// branch of its own and falls through to the last line.
void MemberService::qrWithProof(const std::string &step, const httplib::Request &req, httplib::Response &res) {
    const json body = parseJsonBody(req.body);
    std::unique_lock lk(qrMu_);
    const std::string code = textIn(body, "device_code");
    QrAttempt *a = code.empty() ? nullptr : qrFind(code);
    if (textIn(body, "client_id") != "brisel-macos" || !a || a->state != textIn(body, "state") ||
        s256(textIn(body, "code_verifier")) != a->challenge)
        return envelope(res, 400, 400, "proof does not match", "bad_proof", nullptr);
    const auto now = std::chrono::steady_clock::now();
    // No timer runs; time takes effect when a request arrives. With approval after 3 seconds and a
    // life of 120, a poll at 2 seconds says pending and one at 3 says approved. Expiry is checked
    // second, so a first poll at 120 seconds says expired.
    if (a->status == "pending" && qrAutoApproveSeconds_ >= 0 &&
        now >= a->created + std::chrono::seconds(qrAutoApproveSeconds_))
        a->status = "approved";
    if ((a->status == "pending" || a->status == "approved") && now >= a->ends) a->status = "expired";
    // A cancel is noted even when the attempt is already over, but a consumed or expired status
    // stays as it is.
    if (step == "cancel") {
        if (a->status == "pending" || a->status == "approved") a->status = "cancelled";
        qrCancels_.push_back(a->deviceCode);
        return success(res, {{"state", a->state}, {"status", a->status}});
    }
    if (step == "redeem") {
        if (a->status != "approved") return success(res, {{"state", a->state}, {"status", a->status}});
        // Marking the attempt under the lock means that of two simultaneous redeems only one gets
        // a session; the other is told "consumed".
        a->status = "consumed";
        // Both values are copied before the unlock, because another request may then change the
        // list and leave the pointer dangling.
        const int member = a->member;
        const std::string state = a->state;
        lk.unlock();
        res.headers.emplace("Set-Cookie", newSession(member));
        return success(res, {{"state", state}, {"status", "authenticated"}});
    }
    success(res, {{"state", a->state}, {"status", a->status}});
}

void MemberService::computers(const httplib::Request &req, httplib::Response &res) {
    const int member = memberOf(req);
    if (member < 0) return signedOut(res);
    std::lock_guard lk(dataMu_);
    const json &m = data_["members"][member];
    json rows = json::array();
    // A member without a list of computers gets an empty one, and so an empty answer rather than
    // an error.
    const json ids = m.contains("computers") && m["computers"].is_array() ? m["computers"] : json::array();
    // Rows come in the order of the data, not of the member's list, and listed ids without a row
    // are passed over.
    for (const auto &c : data_["computers"])
        if (c.is_object() && c.contains("computerId") &&
            std::find(ids.begin(), ids.end(), c["computerId"]) != ids.end())
            rows.push_back(publicRow(c));
    success(res, {{"computers", rows}, {"account", {{"name", m.value("name", "")}}}});
}

// The next count calls of access for this computer are told to wait: with 2, two get code 409 and
// the third goes through. Zero ends the waiting at once.
void MemberService::setCredentialsUpdating(std::int64_t computerId, int count) {
    std::lock_guard lk(accessMu_);
    credentialsUpdating_[computerId] = count;
}

// Hands out a peer's id and password once the session, the ownership, canConnect and the countdown
// have all passed. The row is copied under dataMu_, so the peers file is read later without
// holding up other requests.
void MemberService::access(const httplib::Request &req, httplib::Response &res) {
    const int member = memberOf(req);
    if (member < 0) return signedOut(res);
    const json body = parseJsonBody(req.body);
    if (!body.is_object() || !body.contains("computerId") || !body["computerId"].is_number_integer())
        return envelope(res, 200, 400, "請指定電腦", "bad_request", nullptr);
    const json id = body["computerId"];
    json found;
    {
        std::lock_guard lk(dataMu_);
        const json &m = data_["members"][member];
        const json ids = m.contains("computers") && m["computers"].is_array() ? m["computers"] : json::array();
        for (const auto &c : data_["computers"])
            if (c.is_object() && c.contains("computerId") && c["computerId"] == id) found = c;
        // A computer that belongs to someone else is treated as missing, so the answer does not
        // reveal that it exists.
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) found = nullptr;
    }
    const json *row = found.is_null() ? nullptr : &found;
    if (!row) return envelope(res, 200, 404, "找不到這台電腦", "not_found", nullptr);
    // Only a literal true lets the member connect; a missing canConnect refuses. The row's own
    // message, if it has one, is the text shown.
    if (!(row->contains("canConnect") && (*row)["canConnect"] == true))
        return envelope(res, 200, 403, row->value("message", std::string("此電腦目前無法連線")), "cannot_connect",
                        nullptr);
    {
        std::lock_guard lk(accessMu_);
        auto it = credentialsUpdating_.find(id.get<std::int64_t>());
        // Only calls that passed the earlier checks use up the countdown.
        if (it != credentialsUpdating_.end() && it->second > 0) {
            --it->second;
            return envelope(res, 200, 409, "連線資料更新中，請稍候", "credentials_updating", nullptr);
        }
    }
    // The row's "peerId", or the peers file's first peer.
    const json peer = simPeerOf(simPeersPath_, row->contains("peerId") && (*row)["peerId"].is_string()
                                                   ? (*row)["peerId"].get<std::string>()
                                                   : std::string());
    // An empty path, an unreadable file and an unknown peer id all end here as "not ready".
    if (peer.is_null()) return envelope(res, 200, 503, "此電腦尚未就緒，請稍後再試", "not_ready", nullptr);
    success(res, {{"id", peer["id"]}, {"password", peer.value("password", std::string())}});
}

// Call with dataMu_ held, and keep it while using the result, which points into data_. On nullptr
// the response is already filled in, so the caller just returns.
json *MemberService::memberComputer(int member, const json &body, httplib::Response &res) {
    if (!body.is_object() || !body.contains("computerId") || !body["computerId"].is_number_integer()) {
        envelope(res, 200, 400, "請指定電腦", "bad_request", nullptr);
        return nullptr;
    }
    const json &id = body["computerId"];
    const json &m = data_["members"][member];
    const json ids = m.contains("computers") && m["computers"].is_array() ? m["computers"] : json::array();
    if (std::find(ids.begin(), ids.end(), id) != ids.end())
        for (auto &c : data_["computers"])
            if (c.is_object() && c.contains("computerId") && c["computerId"] == id) return &c;
    envelope(res, 200, 404, "找不到這台電腦", "not_found", nullptr);
    return nullptr;
}

// Replaces any earlier script for the computer. Each status request looks the script up again, so
// a repair under way follows the new one from its present step.
void MemberService::setRepairScript(std::int64_t computerId, std::vector<std::string> states, bool withRepairId) {
    std::lock_guard lk(dataMu_);
    repairScripts_[computerId] = {std::move(states), withRepairId};
}

void MemberService::setRebootStatus(std::int64_t computerId, int status) {
    std::lock_guard lk(dataMu_);
    rebootStatus_[computerId] = status;
}

std::string MemberService::aliasOf(std::int64_t computerId) const {
    std::lock_guard lk(dataMu_);
    for (const auto &c : data_["computers"])
        if (c.is_object() && c.value("computerId", json()) == computerId) return c.value("alias", std::string());
    return {};
}

// Later sources win: the built-in sequence, then the row's "repairScript", then one set through
// setRepairScript.
MemberService::RepairScript MemberService::repairScriptOf(const json &computer) const {
    // A control's script, the data's, or the whole repair going well.
    RepairScript script{{"Checking", "Installing", "RotatingCredentials", "AwaitingSync", "Succeeded"}, true};
    if (computer.contains("repairScript") && computer["repairScript"].is_array()) {
        script.states.clear();
        for (const auto &state : computer["repairScript"])
            if (state.is_string()) script.states.push_back(state.get<std::string>());
        script.withRepairId = computer.value("repairWithId", true);
    }
    if (auto it = repairScripts_.find(computer["computerId"].get<std::int64_t>()); it != repairScripts_.end())
        script = it->second;
    // Callers use front() and size() - 1, so the list must not be empty.
    if (script.states.empty()) script.states = {"Succeeded"};
    return script;
}

void MemberService::repairStart(const httplib::Request &req, httplib::Response &res) {
    const int member = memberOf(req);
    if (member < 0) return signedOut(res);
    std::lock_guard lk(dataMu_);
    json *computer = memberComputer(member, parseJsonBody(req.body), res);
    if (!computer) return;
    // Only an explicit false refuses; a row without canRepair may be repaired, whereas access
    // needs canConnect to be true.
    if (computer->value("canRepair", json()) == false)
        return envelope(res, 200, 403, "這台電腦目前無法修復", "cannot_repair", nullptr);
    const std::int64_t id = (*computer)["computerId"].get<std::int64_t>();
    const RepairScript script = repairScriptOf(*computer);
    const std::string repairId = randomHex(16);
    // Step 0 is the state reported in this answer; the first status request moves on to step 1.
    repairs_[repairId] = {id, 0};
    json data = {{"state", script.states.front()}};
    if (script.withRepairId) data["repairId"] = repairId;
    success(res, data);
}

void MemberService::repairStatus(const httplib::Request &req, httplib::Response &res) {
    const int member = memberOf(req);
    if (member < 0) return signedOut(res);
    const json body = parseJsonBody(req.body);
    std::lock_guard lk(dataMu_);
    json *computer = memberComputer(member, body, res);
    if (!computer) return;
    const std::int64_t id = (*computer)["computerId"].get<std::int64_t>();
    auto it = repairs_.find(textIn(body, "repairId"));
    // The repair must belong to the computer named in the request, so an id cannot be used with
    // another of the member's computers.
    if (it == repairs_.end() || it->second.computerId != id)
        return envelope(res, 200, 404, "找不到這次修正", "not_found", nullptr);
    const RepairScript script = repairScriptOf(*computer);
    // Progress comes from polling, not from time. The default script starts with "Checking"; four
    // polls give "Installing", "RotatingCredentials", "AwaitingSync" and "Succeeded", and further
    // polls stay on the last state.
    const size_t step = std::min(++it->second.step, script.states.size() - 1);
    json data = {{"state", script.states[step]}};
    if (script.withRepairId) data["repairId"] = it->first;
    success(res, data);
}

// Finds the computer by its "number", sent as "code", unlike the other calls, which use
// computerId. The answer is a bare {"status": n} outside the usual envelope.
void MemberService::reboot(const httplib::Request &req, httplib::Response &res) {
    // The device service answers only requests that name themselves as such.
    if (req.get_header_value("X-ORVO-Device") != "1")
        return envelope(res, 400, 400, "bad request", "bad_request", nullptr);
    const int member = memberOf(req);
    if (member < 0) return signedOut(res);
    const json body = parseJsonBody(req.body);
    std::lock_guard lk(dataMu_);
    const json &m = data_["members"][member];
    const json ids = m.contains("computers") && m["computers"].is_array() ? m["computers"] : json::array();
    int status = -3; // a code of no computer of this member: the binding is wrong
    // The comparison is between JSON values, so the text "12" does not match the number 12. There
    // is no early exit: if several of the member's computers match, the last decides.
    for (const auto &c : data_["computers"]) {
        if (!c.is_object() || !body.is_object() || !body.contains("code") || c.value("number", json()) != body["code"])
            continue;
        if (std::find(ids.begin(), ids.end(), c.value("computerId", json())) == ids.end()) continue;
        const std::int64_t id = c["computerId"].get<std::int64_t>();
        // The row's own rebootStatus counts, or 0 without one; a value from setRebootStatus
        // overrides both.
        status = c.contains("rebootStatus") && c["rebootStatus"].is_number_integer() ? c["rebootStatus"].get<int>() : 0;
        if (auto it = rebootStatus_.find(id); it != rebootStatus_.end()) status = it->second;
    }
    res.set_content(json{{"status", status}}.dump(), "application/json");
}

void MemberService::computerAlias(const httplib::Request &req, httplib::Response &res) {
    const int member = memberOf(req);
    if (member < 0) return signedOut(res);
    const json body = parseJsonBody(req.body);
    std::lock_guard lk(dataMu_);
    json *computer = memberComputer(member, body, res);
    if (!computer) return;
    std::string alias = textIn(body, "alias");
    // Blanks around the name are cut, so "  Mac \n" becomes "Mac". A name of blanks alone becomes
    // empty, which clears the alias.
    const auto first = alias.find_first_not_of(" \t\r\n");
    alias =
        first == std::string::npos ? std::string() : alias.substr(first, alias.find_last_not_of(" \t\r\n") - first + 1);
    (*computer)["alias"] = alias;
    success(res, {{"alias", alias}});
}

// Serves one page of the member's rows. kind is "orders" or "renewals", both made arrays by the
// constructor.
void MemberService::records(const std::string &kind, const httplib::Request &req, httplib::Response &res) {
    const int member = memberOf(req);
    if (member < 0) return signedOut(res);
    auto number = [&](const char *key, int fallback, int lo, int hi) {
        const std::string text = req.get_param_value(key);
        char *end = nullptr;
        // The whole text must be a number: "5x" and an empty value give the fallback, while
        // numbers out of range are clamped, so a limit of 500 becomes 100 and a page of 0 becomes
        // 1.
        const long v = text.empty() ? fallback : std::strtol(text.c_str(), &end, 10);
        return (end && *end) ? fallback : int(std::clamp<long>(v, lo, hi));
    };
    const int page = number("page", 1, 1, 100000), limit = number("limit", 10, 1, 100);
    std::lock_guard lk(dataMu_);
    json mine = json::array();
    // A row belongs to the member its "member" index names (default the first).
    for (const auto &r : data_[kind])
        if (r.is_object() && r.value("member", 0) == member) {
            // The row is copied before its owner index is removed, so the stored data keeps it for
            // the next request.
            json shown = r;
            shown.erase("member");
            mine.push_back(std::move(shown));
        }
    json rows = json::array();
    // Page 3 with a limit of 10 starts at row 20. A page past the end gives no rows, but count
    // still tells the full number.
    const size_t from = size_t(page - 1) * size_t(limit);
    for (size_t i = from; i < mine.size() && i < from + size_t(limit); ++i) rows.push_back(mine[i]);
    success(res, {{"rows", rows}, {"count", mine.size()}});
}

// The secret is withdrawn on the server, so the cookie that the client may still hold no longer
// names anyone.
void MemberService::logout(const httplib::Request &req, httplib::Response &res) {
    if (memberOf(req) < 0) return signedOut(res);
    sessions_.revoke(cookieValue(req));
    success(res, json::object());
}

// Walks through the header's parts between semicolons and takes the first with the member cookie's
// name; without one the result is "".
std::string MemberService::cookieValue(const httplib::Request &req) {
    const std::string header = req.get_header_value("Cookie");
    const std::string prefix = std::string(kMemberCookie) + "=";
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        std::string part = header.substr(at, end - at);
        // Drops the blank that follows each semicolon. For a part of blanks alone the search gives
        // npos, and the whole part is erased.
        part.erase(0, part.find_first_not_of(' '));
        // The prefix ends in "=", so a cookie whose name merely begins the same way does not
        // match.
        if (part.rfind(prefix, 0) == 0) return part.substr(prefix.size());
        at = end + 1;
    }
    return {};
}

// A request without the cookie gives an empty secret, for which ownerOf answers -1, just as for an
// expired one.
int MemberService::memberOf(const httplib::Request &req) { return sessions_.ownerOf(cookieValue(req)); }

} // namespace velmora::servers
