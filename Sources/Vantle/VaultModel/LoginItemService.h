#pragma once

// The app's launch-at-login item. The desktop's autostart entry is built with the shell; until
// then the item reports itself not registered and refuses to register.

#include <string>

namespace vantle {

enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual LoginItemStatus status() = 0;
    // Throw with a sentence when the change cannot be made.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

class UnavailableLoginItemService final : public LoginItemService {
public:
    LoginItemStatus status() override { return LoginItemStatus::notFound; }
    void registerItem() override;
    void unregisterItem() override {}
};

}  // namespace vantle
