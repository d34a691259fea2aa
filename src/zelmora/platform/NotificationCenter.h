#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zelmora/platform/Value.h"

namespace zelmora::platform {

struct Notification {
    std::string name;
    const void* sender = nullptr;
    Value userInfo;
};

// Delivers posted notifications, synchronously on the posting thread, to observers subscribed by name and
// sender.
class NotificationCenter {
  public:
    using Handler = std::function<void(const Notification&)>;
    using SubscriptionId = std::uint64_t;

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();

    // A null sender observes every sender. The observer pointer only names the subscriber for removal.
    SubscriptionId addObserver(const void* observer, std::string name, const void* sender, Handler handler);
    // Every subscription of the observer.
    void removeObserver(const void* observer);
    // The observer's subscriptions to one name (and one sender, when given).
    void removeObserver(const void* observer, std::string_view name, const void* sender = nullptr);
    void removeSubscription(SubscriptionId id);

    // Handlers may add or remove subscriptions while a post is delivered.
    void post(std::string name, const void* sender = nullptr, Value userInfo = {});

    std::size_t subscriptionCount(std::string_view name) const;
    std::size_t subscriptionCount(const void* observer, std::string_view name) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zelmora::platform
