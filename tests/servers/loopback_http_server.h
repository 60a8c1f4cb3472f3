// A real HTTP server on 127.0.0.1 with an ephemeral port, for tests of our
// network clients. Routes are set before start(); it stops on destruction.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace velmora::testing {

class LoopbackHttpServer {
public:
    httplib::Server &routes() { return server_; }

    // Starts listening; answers the base URL ("http://127.0.0.1:<port>").
    std::string start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return baseUrl();
    }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    ~LoopbackHttpServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

} // namespace velmora::testing
