#pragma once

// The desktop's clipboard as the vault model uses it: the one place a secret value leaves the
// app for another program, so it is kept narrow.
//
// Implementations write and read only the clipboard selection (on X11 the CLIPBOARD selection,
// on Wayland the regular clipboard). They never touch the primary selection: that one is filled
// by merely selecting text and read by a middle click in any window, so a secret put there would
// leak to whatever the person clicks next. Every call runs on the main thread.

#include "VantlePlatform/Crypto/SecretBytes.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle {

// What one copy puts on the clipboard: the plain text and, beside it, extra MIME types with
// their data that tell clipboard managers how to treat the text.
struct ClipboardContents {
    SecretBytes plainText;  // UTF-8
    std::vector<std::pair<std::string, std::string>> markers;

    // The MIME type that password managers set so that clipboard histories (Klipper and its
    // kin) neither keep nor show the text, and its value for a secret.
    static constexpr std::string_view passwordManagerHintType = "x-kde-passwordManagerHint";
    static constexpr std::string_view passwordManagerHintSecret = "secret";

    // A secret's text, marked with the password-manager hint.
    static ClipboardContents secretText(SecretBytes text) {
        ClipboardContents contents;
        contents.plainText = std::move(text);
        contents.markers.emplace_back(passwordManagerHintType, passwordManagerHintSecret);
        return contents;
    }
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Empties the clipboard.
    virtual void clearContents() = 0;
    // Puts the text and every marker on the clipboard as one offer, replacing what was there.
    virtual void setContents(const ClipboardContents& contents) = 0;
    // The clipboard's plain text (UTF-8), or nothing when it holds no text.
    virtual std::optional<SecretBytes> plainText() = 0;
};

}  // namespace vantle
