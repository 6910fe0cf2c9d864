#pragma once

// The app's launch-at-login item: the desktop's autostart entry for the installed app.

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

// The XDG autostart entry in the user's home (from the user database) that starts the installed
// app's executable.
class DesktopLoginItemService final : public LoginItemService {
public:
    LoginItemStatus status() override;
    void registerItem() override;
    void unregisterItem() override;
};

}  // namespace vantle
