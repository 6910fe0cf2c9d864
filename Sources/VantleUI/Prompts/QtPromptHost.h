#pragma once

// The vault model's prompt windows as Qt windows: one per kind of request, shown again when
// asked. A close by the person runs the request's cancel action; a close by the app does not.

#include "Vantle/VaultModel/PromptHost.h"

#include <string>

namespace vantle {

class QtPromptHost final : public PromptHost {
public:
    std::unique_ptr<PromptWindow> makePrompt(PromptKind kind, std::function<void()> onCancel) override;
    // The window title of a kind of prompt.
    static std::string title(PromptKind kind);
};

}  // namespace vantle
