#include "loopback_service.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmora::servers {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::unique_ptr<httplib::Server> makeServer(const std::optional<TlsIdentity> &tls) {
    if (!tls) return std::make_unique<httplib::Server>();
    BIO *certBio = BIO_new_mem_buf(tls->certificatePem.data(), int(tls->certificatePem.size()));
    BIO *keyBio = BIO_new_mem_buf(tls->privateKeyPem.data(), int(tls->privateKeyPem.size()));
    X509 *cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO_free(keyBio);
    if (!cert || !key) {
        X509_free(cert);
        EVP_PKEY_free(key);
        throw std::runtime_error("the TLS certificate or key is not a PEM text");
    }
    // The server's context takes its own references.
    auto server = std::make_unique<httplib::SSLServer>(cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!server->is_valid()) throw std::runtime_error("the TLS certificate does not fit its key");
    return server;
}

} // namespace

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

std::string ExpiringTokens::issue(int owner) {
    const std::string token = randomHex(24);
    std::lock_guard lk(mu_);
    entries_[token] = {owner, std::chrono::steady_clock::now() + std::chrono::seconds(seconds_)};
    return token;
}

int ExpiringTokens::ownerOf(const std::string &token) {
    if (token.empty()) return -1;
    std::lock_guard lk(mu_);
    auto it = entries_.find(token);
    if (it == entries_.end()) return -1;
    if (it->second.ends <= std::chrono::steady_clock::now()) {
        entries_.erase(it);
        return -1;
    }
    return it->second.owner;
}

void ExpiringTokens::revoke(const std::string &token) {
    std::lock_guard lk(mu_);
    entries_.erase(token);
}

void ExpiringTokens::clear() {
    std::lock_guard lk(mu_);
    entries_.clear();
}

std::vector<std::string> ExpiringTokens::live() const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    const auto now = std::chrono::steady_clock::now();
    for (const auto &[t, e] : entries_)
        if (e.ends > now) out.push_back(t);
    return out;
}

nlohmann::json simPeerOf(const std::string &peersPath, const std::string &id) {
    if (peersPath.empty()) return nullptr;
    std::ifstream in(peersPath);
    if (!in) return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json peers = nlohmann::json::parse(text.str(), nullptr, false);
    if (peers.is_object() && peers.contains("peers")) peers = peers["peers"];
    if (!peers.is_array()) return nullptr;
    for (const auto &p : peers) {
        if (!p.is_object() || !p.contains("id") || !p["id"].is_string()) continue;
        if (id.empty() || p["id"] == id) return p;
    }
    return nullptr;
}

nlohmann::json ExpiringTokens::saved() const {
    std::lock_guard lk(mu_);
    nlohmann::json out = nlohmann::json::array();
    const auto now = std::chrono::steady_clock::now();
    const auto wallNow = std::chrono::system_clock::now();
    for (const auto &[t, e] : entries_) {
        if (e.ends <= now) continue;
        const auto ends = wallNow + std::chrono::duration_cast<std::chrono::system_clock::duration>(e.ends - now);
        out.push_back({{"secret", t},
                       {"owner", e.owner},
                       {"ends", std::chrono::duration_cast<std::chrono::seconds>(ends.time_since_epoch()).count()}});
    }
    return out;
}

void ExpiringTokens::restore(const nlohmann::json &saved) {
    if (!saved.is_array()) return;
    const auto now = std::chrono::steady_clock::now();
    const auto wallNow = std::chrono::system_clock::now();
    std::lock_guard lk(mu_);
    for (const auto &e : saved) {
        if (!e.is_object() || !e.contains("secret") || !e["secret"].is_string() || !e.contains("owner") ||
            !e["owner"].is_number_integer() || !e.contains("ends") || !e["ends"].is_number_integer())
            continue;
        const std::chrono::system_clock::time_point ends{std::chrono::seconds(e["ends"].get<int64_t>())};
        if (ends <= wallNow) continue;
        entries_[e["secret"].get<std::string>()] = {
            e["owner"].get<int>(),
            now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(ends - wallNow)};
    }
}

LoopbackService::LoopbackService(std::optional<TlsIdentity> tls) : server_(makeServer(tls)), secure_(tls.has_value()) {}

LoopbackService::~LoopbackService() { stop(); }

std::string LoopbackService::start(int preferredPort) {
    // Whatever no route takes: a script, or the service's own "not found".
    auto unrouted = [](const httplib::Request &, httplib::Response &res) {
        res.status = 404;
        res.set_content(R"({"code":404,"message":"not found","reason":null,"data":null})", "application/json");
    };
    get(".*", unrouted);
    post(".*", unrouted);
    put(".*", unrouted);
    del(".*", unrouted);
    // Address reuse only (a port left in TIME_WAIT by the last run is taken
    // again), never port sharing: a port another process listens on counts
    // as taken.
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    port_ = preferredPort > 0 && preferredPort < 65536 && server_->bind_to_port("127.0.0.1", preferredPort)
                ? preferredPort
                : server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no free loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return baseUrl();
}

void LoopbackService::stop() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    stopped_.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackService::baseUrl() const {
    return std::string(secure_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void LoopbackService::script(const std::string &method, const std::string &path, ScriptedReply reply) {
    std::lock_guard lk(mu_);
    scripts_[{method, path}].push_back(std::move(reply));
}

void LoopbackService::clearScripts() {
    std::lock_guard lk(mu_);
    scripts_.clear();
}

std::vector<RecordedRequest> LoopbackService::requests() const {
    std::lock_guard lk(mu_);
    return requests_;
}

std::vector<RecordedRequest> LoopbackService::requestsTo(const std::string &path) const {
    std::vector<RecordedRequest> out;
    for (auto &r : requests())
        if (r.path == path) out.push_back(r);
    return out;
}

void LoopbackService::clearRequests() {
    std::lock_guard lk(mu_);
    requests_.clear();
}

void LoopbackService::get(const std::string &path, Handler handler) {
    server_->Get(path, [this, handler](const httplib::Request &req, httplib::Response &res) {
        serve("GET", req, res, handler);
    });
}

void LoopbackService::post(const std::string &path, Handler handler) {
    server_->Post(path, [this, handler](const httplib::Request &req, httplib::Response &res) {
        serve("POST", req, res, handler);
    });
}

void LoopbackService::put(const std::string &path, Handler handler) {
    server_->Put(path, [this, handler](const httplib::Request &req, httplib::Response &res) {
        serve("PUT", req, res, handler);
    });
}

void LoopbackService::del(const std::string &path, Handler handler) {
    server_->Delete(path, [this, handler](const httplib::Request &req, httplib::Response &res) {
        serve("DELETE", req, res, handler);
    });
}

void LoopbackService::pause(int ms) {
    std::unique_lock lk(mu_);
    stopped_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void LoopbackService::serve(const std::string &method, const httplib::Request &req, httplib::Response &res,
                            const Handler &handler) {
    RecordedRequest record{method, req.path, {}, {}, req.body};
    const auto q = req.target.find('?');
    if (q != std::string::npos) record.query = req.target.substr(q + 1);
    for (const auto &[name, value] : req.headers) record.headers.emplace(lower(name), value);
    {
        std::lock_guard lk(mu_);
        requests_.push_back(std::move(record));
    }
    if (auto reply = takeScript(method, req.path)) answer(*reply, res);
    else handler(req, res);
    if (afterRequest_) afterRequest_();
}

std::optional<ScriptedReply> LoopbackService::takeScript(const std::string &method, const std::string &path) {
    std::lock_guard lk(mu_);
    auto it = scripts_.find({method, path});
    if (it == scripts_.end() || it->second.empty()) return std::nullopt;
    ScriptedReply reply = it->second.front();
    auto &front = it->second.front();
    if (front.repeat > 0 && --front.repeat == 0) it->second.pop_front();
    return reply;
}

void LoopbackService::answer(const ScriptedReply &reply, httplib::Response &res) {
    if (reply.stallBeforeHeadMs > 0) pause(reply.stallBeforeHeadMs);
    res.status = reply.status;
    for (const auto &[name, value] : reply.headers) res.headers.emplace(name, value);
    if (reply.stallInBodyMs <= 0) {
        res.set_content(reply.body, reply.contentType.c_str());
        return;
    }
    // The head and half the body go out, then the rest after the stall.
    auto body = std::make_shared<std::string>(reply.body);
    const int stall = reply.stallInBodyMs;
    res.set_content_provider(body->size(), reply.contentType.c_str(),
                             [this, body, stall](size_t offset, size_t, httplib::DataSink &sink) {
                                 const size_t half = body->size() / 2;
                                 if (offset == 0 && half > 0) {
                                     sink.write(body->data(), half);
                                     pause(stall);
                                     return true;
                                 }
                                 sink.write(body->data() + offset, body->size() - offset);
                                 return true;
                             });
}

} // namespace velmora::servers
