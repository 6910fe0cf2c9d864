#pragma once

// The human-access ports of the secret form: the desktop clipboard kept in memory (what was
// written, with its markers, and another program's text put over it), the person's answers to
// reveal and copy (queued by the test; unanswered requests wait), and the session's locks that
// the test fires by hand.

#include "Vantle/Intake/Clipboard.h"
#include "Vantle/HumanAccess/HumanAccessAuthorizing.h"
#include "Vantle/HumanAccess/HumanAccessLocks.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantle::testing {

class MemoryClipboard final : public Clipboard {
public:
    void clearContents() override {
        ++clears;
        text.reset();
        markers.clear();
    }
    void setContents(const ClipboardContents& contents) override {
        text = std::string(reinterpret_cast<const char*>(contents.plainText.data()), contents.plainText.size());
        markers = contents.markers;
    }
    std::optional<SecretBytes> plainText() override {
        if (!text) return std::nullopt;
        return SecretBytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    }
    // Another program puts its own text on the clipboard.
    void replaceFromAnotherApp(const std::string& other) {
        text = other;
        markers.clear();
    }
    std::optional<std::string> text;
    std::vector<std::pair<std::string, std::string>> markers;
    int clears = 0;
};

// The session's answers, queued by the test; an unanswered request waits until the test answers.
class ScriptedHumanAccess final : public HumanAccessAuthorizing {
public:
    void authorize(HumanAccessAction action, const std::string& name, std::function<void(HumanAccessVerdict)> answer) override {
        asked.push_back((action == HumanAccessAction::reveal ? "Reveal " : "Copy ") + name);
        if (next) {
            HumanAccessVerdict verdict = *next;
            answer(verdict);
        } else {
            pending.push_back(std::move(answer));
        }
    }
    std::optional<HumanAccessVerdict> next = HumanAccessVerdict{HumanAccessVerdict::Kind::granted, {}};
    std::vector<std::string> asked;
    std::vector<std::function<void(HumanAccessVerdict)>> pending;
};

class ManualLocks final : public HumanAccessLocks {
public:
    void observeLocks(std::function<void()> onLock) override { lock = std::move(onLock); }
    std::function<void()> lock;
};

}  // namespace vantle::testing
