#pragma once

// The desktop clipboard through Qt, in its CLIPBOARD mode only: the primary selection, which a
// middle click pastes anywhere, is never written or read.

#include "Vantle/Intake/Clipboard.h"

namespace vantle {

class QtClipboard final : public Clipboard {
public:
    void clearContents() override;
    void setContents(const ClipboardContents& contents) override;
    std::optional<SecretBytes> plainText() override;
};

}  // namespace vantle
