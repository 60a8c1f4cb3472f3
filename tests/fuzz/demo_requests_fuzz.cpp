// The demo services as a client on the machine may talk to them: the
// fuzzer's bytes go as one connection's raw HTTP to the account server (a
// first byte "a") or the member service (any other), served on loopback by
// the same code as velmora-demo-services. "{token}" in the bytes becomes a live
// bearer token, so the routes behind the sign-in are reached too.
#include "servers/account_service.h"
#include "servers/member_service.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using nlohmann::json;

struct Services {
    std::unique_ptr<velmora::servers::MemberService> member;
    std::unique_ptr<velmora::servers::AccountService> account;
    int memberPort = 0, accountPort = 0;
    std::string token;
};

Services *gServices = nullptr;

int portOf(const std::string &url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// Sends the request, closes the sending side and reads the answers until
// the service closes (or a second passed: an answer that stalls).
void sendRaw(int port, const std::string &bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += size_t(n);
        }
        ::shutdown(fd, SHUT_WR);
        char buf[16384];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) break;
            if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
        }
    }
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    auto *s = new Services;
    velmora::servers::MemberServiceOptions member;
    member.data = json::parse(R"({"members": [{"email": "m@example.com", "password": "m-pass", "computers": [1]}],
        "computers": [{"computerId": 1, "name": "pc", "canConnect": true}]})");
    velmora::servers::AccountServiceOptions account;
    account.data = json::parse(R"({"accounts": [{"name": "ann", "password": "ann-pass",
        "books": {"personal": {"guid": "book-ann", "peers": [{"id": "1", "tags": ["t"]}], "tags": [{"name": "t", "color": 1}]},
                  "shared": [{"guid": "book-shared", "rule": 3}]}}]})");
    s->member = std::make_unique<velmora::servers::MemberService>(std::move(member));
    s->account = std::make_unique<velmora::servers::AccountService>(std::move(account));
    s->memberPort = portOf(s->member->start());
    s->accountPort = portOf(s->account->start());
    s->token = s->account->issueToken(0);
    gServices = s;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    for (size_t at = bytes.find("{token}"); at != std::string::npos; at = bytes.find("{token}", at))
        bytes.replace(at, 7, gServices->token);
    sendRaw(data[0] == 'a' ? gServices->accountPort : gServices->memberPort, bytes);
    return 0;
}
