#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelmora/platform/Value.h"

namespace zelmora::platform {

// An exception that nothing caught, as the process's handler is given it.
struct UncaughtException {
    // A NamedException's own name, else the demangled name of the exception's type.
    std::optional<std::string> name;
    // A NamedException's reason, else what() of a std::exception; absent when empty.
    std::optional<std::string> reason;
    // The frames where the exception ended, innermost first, one text per frame.
    std::vector<std::string> callStackSymbols;
    std::optional<Dictionary> userInfo;
    // what() of a std::exception, when not empty.
    std::optional<std::string> description;
};

using UncaughtExceptionHandler = void (*)(const UncaughtException& exception);

// Makes the handler the one that an uncaught C++ exception reaches (through std::terminate), replacing the
// one set before, which is no longer called; null leaves none. When the handler returns, the background
// transfers it started are given a short time to end (BackgroundSession, at most
// kUncaughtTransferGraceSeconds), then the process ends as it would have without a handler, whatever the
// network does: what must not be lost is on disk before then. Safe from any thread.
void setUncaughtExceptionHandler(UncaughtExceptionHandler handler);
UncaughtExceptionHandler getUncaughtExceptionHandler();

inline constexpr double kUncaughtTransferGraceSeconds = 1.5;

// An exception with a name of its own, a reason and a user info, as raised by raiseUncaughtException.
class NamedException : public std::exception {
  public:
    NamedException(std::string name, std::optional<std::string> reason, std::optional<Dictionary> userInfo)
        : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {}

    const std::string& name() const noexcept { return name_; }
    const std::optional<std::string>& reason() const noexcept { return reason_; }
    const std::optional<Dictionary>& userInfo() const noexcept { return userInfo_; }
    // The reason, or the empty text.
    const char* what() const noexcept override { return reason_ ? reason_->c_str() : ""; }

  private:
    std::string name_;
    std::optional<std::string> reason_;
    std::optional<Dictionary> userInfo_;
};

// Throws a NamedException on a path that nothing catches, so that it ends the process as an uncaught
// exception (the host's "crash NAME REASON" command). An empty reason counts as none.
[[noreturn]] void raiseUncaughtException(std::string name, std::optional<std::string> reason,
                                         std::optional<Dictionary> userInfo = std::nullopt) noexcept;

}  // namespace zelmora::platform
