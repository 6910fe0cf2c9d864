#pragma once

// A prompt host without windows that records what the model does with its prompts: which kinds
// it made, showed and closed, in order, which are open now, and each kind's cancel action, so a
// test can play the person closing a window.

#include "Vantle/Intake/PromptHost.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace vantle::testing {

class RecordingPromptHost final : public PromptHost {
public:
    struct Window final : PromptWindow {
        Window(RecordingPromptHost& host, PromptKind kind) : host(host), kind(kind) {}
        void show() override {
            host.shown.push_back(kind);
            host.open.insert(kind);
        }
        void closeProgrammatically() override {
            host.closed.push_back(kind);
            host.open.erase(kind);
        }
        bool isVisible() const override { return host.open.contains(kind); }
        RecordingPromptHost& host;
        PromptKind kind;
    };
    std::unique_ptr<PromptWindow> makePrompt(PromptKind kind, std::function<void()> onCancel) override {
        made.push_back(kind);
        cancels[kind] = std::move(onCancel);
        return std::make_unique<Window>(*this, kind);
    }
    std::vector<PromptKind> made, shown, closed;
    std::set<PromptKind> open;
    std::map<PromptKind, std::function<void()>> cancels;
};

}  // namespace vantle::testing
