#pragma once

// What the vault model needs of the human-access session before a value leaves the mask: the
// person's authority to reveal it on screen or copy it to the clipboard. The session (its
// policy, the access window and the device-owner authentication) implements this.

#include <functional>
#include <string>

namespace vantle {

// Why access is asked for; the person sees "Reveal " or "Copy " followed by the name.
enum class HumanAccessAction { reveal, copy };

struct HumanAccessVerdict {
    enum class Kind {
        granted,  // the access window is open or the person just authenticated
        // Nothing to show: the person, the system or the app cancelled the prompt, another
        // authentication is already running, or the session locked during the prompt.
        refused,
        failed,  // any other error, e.g. device authentication is unavailable; `failure` says it
    };
    Kind kind = Kind::refused;
    std::string failure;
};

class HumanAccessAuthorizing {
public:
    virtual ~HumanAccessAuthorizing() = default;
    // Asks for access for `name` (the field's key). `answer` runs once, on the main thread, and
    // may run after the model that asked is gone.
    virtual void authorize(HumanAccessAction action, const std::string& name, std::function<void(HumanAccessVerdict)> answer) = 0;
};

}  // namespace vantle
