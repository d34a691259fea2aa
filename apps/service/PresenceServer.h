#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "service/Scenario.h"

namespace zelmora::service {

// The presence server: plain TCP on 127.0.0.1, frames both ways, read and written by the library's own codec
// (telemetry/SocketFrames.h). Each request object with an "id" gets {"id": <the same id>, "result": <the
// scenario's result for its "action", else {}>}; the scenario's unsolicited objects go out at their times
// after the connection opened; the connection is closed after "closeAfter" seconds or after answering the
// "closeAfterRequests"th request. A bad frame closes its connection with a log line. One thread of its own,
// with poll(2), serves every connection.
class PresenceServer {
  public:
    explicit PresenceServer(const PresenceSettings& settings);
    ~PresenceServer();
    PresenceServer(const PresenceServer&) = delete;
    PresenceServer& operator=(const PresenceServer&) = delete;

    // Listens on 127.0.0.1 at the port (0: one the system picks) and starts the thread; false with the
    // reason.
    bool start(int port, std::string* error);
    void stop();
    int port() const { return port_; }

  private:
    struct Connection;
    void run();

    const PresenceSettings& settings_;
    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace zelmora::service
