#include "member_service.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmora::servers {
namespace {

using nlohmann::json;

void envelope(httplib::Response &res, int httpStatus, int code, const std::string &message, json reason, json data) {
    res.status = httpStatus;
    json body = {{"code", code}, {"message", message}, {"reason", std::move(reason)}, {"data", std::move(data)}};
    res.set_content(body.dump(), "application/json");
}

void success(httplib::Response &res, json data) { envelope(res, 200, 200, "ok", nullptr, std::move(data)); }

void signedOut(httplib::Response &res) { envelope(res, 401, 401, "登入已失效，請重新登入", nullptr, nullptr); }

std::string randomHex(int bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), bytes) != 1) throw std::runtime_error("no random source");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Compares without stopping at the first difference.
bool samePassword(const std::string &given, const std::string &stored) {
    return given.size() == stored.size() && CRYPTO_memcmp(given.data(), stored.data(), given.size()) == 0;
}

std::string isoUtc(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// What a member sees of a computer: the row without the service's own keys.
json publicRow(const json &computer) {
    json row = json::object();
    for (const char *key :
         {"computerId", "number", "name", "alias", "expiresAt", "state", "message", "canConnect", "canRepair"})
        if (computer.contains(key)) row[key] = computer[key];
    return row;
}

} // namespace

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

json loadDemoData(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the demo data " + path);
    std::stringstream text;
    text << in.rdbuf();
    json data = json::parse(text.str(), nullptr, false);
    if (!data.is_object()) throw std::runtime_error("the demo data " + path + " is not a JSON object");
    return withLeaseEnds(std::move(data));
}

MemberService::MemberService(MemberServiceOptions options)
    : LoopbackService(std::move(options.tls)), data_(std::move(options.data)),
      sessionSeconds_(std::max(0, options.sessionSeconds)) {
    if (!data_.is_object()) data_ = json::object();
    for (const char *key : {"members", "computers", "orders", "renewals"})
        if (!data_.contains(key) || !data_[key].is_array()) data_[key] = json::array();
    post("/user/login", [this](const httplib::Request &q, httplib::Response &r) { login(q, r); });
    get("/api/remote/computers", [this](const httplib::Request &q, httplib::Response &r) { computers(q, r); });
    post("/user/logout", [this](const httplib::Request &q, httplib::Response &r) { logout(q, r); });
}

// Handlers use the members below: stop serving before they go.
MemberService::~MemberService() { stop(); }

void MemberService::endAllSessions() {
    std::lock_guard lk(sessionsMu_);
    sessions_.clear();
}

int MemberService::liveSessions() const {
    std::lock_guard lk(sessionsMu_);
    const auto now = std::chrono::steady_clock::now();
    return int(std::count_if(sessions_.begin(), sessions_.end(), [&](const auto &s) { return s.second.ends > now; }));
}

void MemberService::login(const httplib::Request &req, httplib::Response &res) {
    const json body = json::parse(req.body, nullptr, false);
    auto text = [&](const char *key) {
        return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                                               : std::string();
    };
    const std::string email = lower(text("email")), phone = text("phone"), password = text("password");
    int found = -1;
    const json &members = data_["members"];
    for (size_t i = 0; i < members.size(); ++i) {
        const json &m = members[i];
        if (!m.is_object() || !m.contains("password") || !m["password"].is_string()) continue;
        const bool named = (!email.empty() && m.value("email", "") != "" && lower(m.value("email", "")) == email) ||
                           (!phone.empty() && m.value("phone", "") == phone);
        if (named && samePassword(password, m["password"].get<std::string>())) found = int(i);
    }
    if (found < 0) return envelope(res, 401, 401, "帳號或密碼錯誤", "invalid_credentials", nullptr);
    const std::string value = randomHex(24);
    {
        std::lock_guard lk(sessionsMu_);
        sessions_[value] = {found, std::chrono::steady_clock::now() + std::chrono::seconds(sessionSeconds_)};
    }
    std::string cookie =
        std::string(kMemberCookie) + "=" + value + "; Path=/; HttpOnly; Max-Age=" + std::to_string(sessionSeconds_);
    if (secure()) cookie += "; Secure";
    res.headers.emplace("Set-Cookie", cookie);
    success(res, json::object());
}

void MemberService::computers(const httplib::Request &req, httplib::Response &res) {
    const int member = memberOf(req);
    if (member < 0) return signedOut(res);
    const json &m = data_["members"][member];
    json rows = json::array();
    const json ids = m.contains("computers") && m["computers"].is_array() ? m["computers"] : json::array();
    for (const auto &c : data_["computers"])
        if (c.is_object() && c.contains("computerId") &&
            std::find(ids.begin(), ids.end(), c["computerId"]) != ids.end())
            rows.push_back(publicRow(c));
    success(res, {{"computers", rows}, {"account", {{"name", m.value("name", "")}}}});
}

void MemberService::logout(const httplib::Request &req, httplib::Response &res) {
    if (memberOf(req) < 0) return signedOut(res);
    {
        std::lock_guard lk(sessionsMu_);
        sessions_.erase(cookieValue(req));
    }
    success(res, json::object());
}

std::string MemberService::cookieValue(const httplib::Request &req) {
    const std::string header = req.get_header_value("Cookie");
    const std::string prefix = std::string(kMemberCookie) + "=";
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        std::string part = header.substr(at, end - at);
        part.erase(0, part.find_first_not_of(' '));
        if (part.rfind(prefix, 0) == 0) return part.substr(prefix.size());
        at = end + 1;
    }
    return {};
}

int MemberService::memberOf(const httplib::Request &req) {
    const std::string value = cookieValue(req);
    if (value.empty()) return -1;
    std::lock_guard lk(sessionsMu_);
    auto it = sessions_.find(value);
    if (it == sessions_.end()) return -1;
    if (it->second.ends <= std::chrono::steady_clock::now()) {
        sessions_.erase(it);
        return -1;
    }
    return it->second.member;
}

} // namespace velmora::servers
