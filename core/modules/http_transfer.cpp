// The HTTP transfer module: libcurl behind the core's HTTP operations.
#include "http_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace velmora::core {
namespace {

// libcurl calls this repeatedly during a transfer, and a nonzero answer makes it abort, so
// curl_easy_perform returns an error soon after the flag is set. A null flag means the transfer
// cannot be stopped this way.
int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto *stopping = static_cast<const std::atomic<bool> *>(user);
    return stopping && *stopping ? 1 : 0;
}

// libcurl hands over the body in pieces of any size. An answer other than the full byte count
// would end the transfer with a write error.
size_t onBody(char *data, size_t size, size_t n, void *user) {
    static_cast<std::string *>(user)->append(data, size * n);
    return size * n;
}

// Called once per header line, with the status line first. Names are stored in lower case and
// values keep their case: "Content-Type: text/html\r\n" becomes "content-type" with "text/html".
// When a name comes twice, the later value replaces the earlier one.
size_t onHeader(char *data, size_t size, size_t n, void *user) {
    auto *headers = static_cast<nlohmann::json *>(user);
    std::string line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
        *headers = nlohmann::json::object(); // a new response (after a redirect)
        return size * n;
    }
    auto colon = line.find(':');
    // The blank line that ends the headers has no colon. It is skipped but still counted as taken,
    // or libcurl would abort.
    if (colon == std::string::npos) return size * n;
    // Only the first colon separates, so a value may hold colons itself, as a time or a URL does.
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    auto trim = [](std::string &s) {
        while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
            s.pop_back();
        size_t i = 0;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        s.erase(0, i);
    };
    trim(name);
    trim(value);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (!name.empty()) (*headers)[name] = value;
    return size * n;
}

void perform(const HttpTransfer &r, HttpTransferResult &out) {
    // The global set-up has to happen before the first handle and only once, even when several
    // threads start transfers together.
    static std::once_flag curlOnce;
    std::call_once(curlOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL *curl = curl_easy_init();
    if (!curl) {
        out.error = "cannot start a transfer";
        return;
    }
    curl_slist *list = nullptr;
    for (const auto &line : r.headerLines) list = curl_slist_append(list, line.c_str());

    curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // An https request never goes on over plain http. (libcurl keeps the
    // Authorization header and cookies from other hosts and ports itself.)
    const bool secure = r.url.rfind("https://", 0) == 0;
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Every encoding libcurl can undo is accepted and undone, so that the
    // app gets the body as text also when it asked for it compressed.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, r.timeoutMs);
    // Connecting may use up the whole time allowed, but the total limit above still covers
    // connecting and transferring together.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, r.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.headers);
    // Progress reports are off by default. Without this line onProgress would never run and the
    // stop flag would have no effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool> *>(r.stopping));
    if (list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    if (r.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        // Replaces only the method word of the request; whether a body is sent is decided below.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (r.body) {
        // libcurl keeps this pointer without copying, so the body must stay unchanged until the
        // transfer ends. The explicit size lets it contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body->size()));
        // Setting a body turns the request into a POST, so a GET with a body needs its method word
        // put back.
        if (r.method == "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
    }
    if (!r.proxy.empty()) {
        std::string proxy = r.proxy.find("://") == std::string::npos ? "socks5h://" + r.proxy : r.proxy;
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
        if (!r.proxyUser.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, r.proxyUser.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, r.proxyPassword.c_str());
        }
    }
    CURLcode rc = curl_easy_perform(curl);
    // The status must be read before the handle is cleaned up. The header list, too, can be freed
    // only now that the transfer has ended.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    // Only a failed transfer sets an error. An HTTP status such as 404 is a completed transfer:
    // the error stays as it was and the caller has to look at the status.
    if (rc != CURLE_OK) out.error = curl_easy_strerror(rc);
    if (out.error.empty() && rc != CURLE_OK) out.error = "transfer failed";
}

} // namespace
} // namespace velmora::core

extern "C" void velmora_http_perform(const velmora::core::HttpTransfer &transfer,
                                     velmora::core::HttpTransferResult &result) {
    velmora::core::perform(transfer, result);
}
