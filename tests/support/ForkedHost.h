#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>

#include "support/ServiceFixture.h"

namespace zelmora::test {

// A host in a process of its own that shares a test's bundle, home and server: a run of the application that
// can be killed, crash or end while the test looks on, and be followed by the next run.
//
// It is forked when made, which must happen while the test's process has no thread besides its own (a fork
// taken while another thread holds an allocator lock would leave the child stuck), so before the test's
// server starts. The child then waits until start() hands it the host and the server, becomes that host (main
// loop on a manual clock, the facade without its first configuration fetch, its log on a closed standard
// error), runs the body and ends with the body's answer as its exit status. It starts with what the test's
// process holds at the fork: under ctest each test has a process of its own, so a library not started yet.
class ForkedHost {
  public:
    using Body = std::function<int()>;

    explicit ForkedHost(Body body);
    ~ForkedHost();  // a child still running is killed
    ForkedHost(const ForkedHost&) = delete;
    ForkedHost& operator=(const ForkedHost&) = delete;

    // Lets the child run against the fixture's host and server, or against another port of 127.0.0.1.
    bool start(ServiceFixture& fixture, std::optional<int> port = std::nullopt);
    // Waits for the child's end and gives its wait status.
    int wait();
    // Ends the child at once (SIGKILL) and reaps it.
    void kill();

  private:
    pid_t child_ = -1;
    int setupFd_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

}  // namespace zelmora::test
