#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zelmora::platform {

inline constexpr const char* kApplicationWillEnterForeground = "ApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationDidBecomeActive = "ApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationDidEnterBackground = "ApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillResignActive = "ApplicationWillResignActiveNotification";

class Window;

// The host application's delegate: the library puts its overlays into the root view controller's view of its
// window, and hands routed push addresses to it when it answers managePushWithUrlString.
class ApplicationDelegate {
  public:
    virtual ~ApplicationDelegate() = default;
    virtual std::shared_ptr<Window> window() = 0;
    virtual bool respondsToManagePushWithUrlString() const { return false; }
    virtual void managePushWithUrlString(const std::string& /*url*/) {}
};

// The running application's life cycle and icon badge. The host drives the transitions (on the main thread);
// each posts its notifications on NotificationCenter::defaultCenter() with the application as sender. A
// "will" notification is posted before the state changes, a "did" notification after. It starts Active.
class Application {
  public:
    enum class State { Active, Inactive, Background };

    static Application& shared();

    State state() const { return state_.load(); }

    // Active: WillResignActive, then DidEnterBackground; Inactive: DidEnterBackground; Background: nothing.
    void enterBackground();
    // Background: WillEnterForeground, then DidBecomeActive; Inactive: DidBecomeActive; Active: nothing.
    void enterForeground();
    // Active: WillResignActive; otherwise nothing.
    void resignActive();
    // Inactive: DidBecomeActive; Background: as enterForeground(); Active: nothing.
    void becomeActive();

    std::int64_t iconBadgeNumber() const { return badge_.load(); }
    // Tells the badge observer, when one is set.
    void setIconBadgeNumber(std::int64_t number);
    // Lets the host draw the badge; an empty function removes the observer.
    void setBadgeObserver(std::function<void(std::int64_t)> observer);

    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate);
    std::shared_ptr<ApplicationDelegate> delegate() const;

    // Opens a web address with the system; a text that does not parse as an absolute URL opens nothing.
    // Answers whether it was opened. The host hears each opened address.
    bool openURL(const std::string& url);
    void setOpenURLObserver(std::function<void(const std::string&)> observer);

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

  private:
    Application() = default;
    void post(const char* name);

    std::atomic<State> state_{State::Active};
    std::atomic<std::int64_t> badge_{0};
    mutable std::mutex observerMutex_;
    std::function<void(std::int64_t)> badgeObserver_;
    std::function<void(const std::string&)> openURLObserver_;
    std::shared_ptr<ApplicationDelegate> delegate_;
};

}  // namespace zelmora::platform
