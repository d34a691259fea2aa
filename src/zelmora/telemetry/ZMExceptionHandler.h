#pragma once

#include <memory>

#include "zelmora/platform/UncaughtException.h"

// Crash reports: the library's handler for exceptions that nothing in the application caught. It stores the
// exception, the network type, the call journal and the unsent statistics in Library/ZMCrashReports, sends
// them as one upload of "sdk/crash" by a background session ("com.zelmora.<name>.crashReport"), then lets the
// process end. A report stays stored until the service has taken it, and goes out again at the next start.
namespace zelmora {

class ZMExceptionHandler {
  public:
    static constexpr double kUploadTimeoutSeconds = 60;

    // Nothing in the library uses it.
    static const std::shared_ptr<ZMExceptionHandler>& sharedInstance();
    // Makes uncaughtExceptionHandler the process's handler, replacing any other; installing again changes
    // nothing. The first call of a process also sends the reports of earlier runs still stored.
    static void doYourJob();
};

// The handler, on the thread that raised the exception: builds the report, stores it and starts its upload,
// then returns without waiting for it.
void uncaughtExceptionHandler(const platform::UncaughtException& exception);

}  // namespace zelmora
