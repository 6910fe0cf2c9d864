#pragma once

// The vault model's prompt windows as Qt windows (ActionPromptWindow): one per kind of request,
// built on first show and shown again when asked. A close by the person runs the request's cancel
// action; a close by the app does not. Kinds whose prompt has not been built yet show a window
// that only says a request waits, and closing it cancels like any prompt.

#include "Vantle/Intake/PromptHost.h"
#include "VantleUI/Prompts/ActionPromptWindow.h"

#include <QPointer>

#include <memory>
#include <string>

namespace vantle {

class BulkHandoffModel;
class ShellEvents;
class VaultModel;

class QtPromptHost final : public PromptHost {
public:
    explicit QtPromptHost(ShellEvents& events) : events_(events) {}
    // The model the prompts read and act on; held weakly (the model holds this host).
    void attach(std::weak_ptr<VaultModel> model) { model_ = std::move(model); }

    std::unique_ptr<PromptWindow> makePrompt(PromptKind kind, std::function<void()> onCancel) override;
    // The window of one kind of prompt, unshown.
    ActionPromptWindow* makeWindow(PromptKind kind, std::function<void()> onCancel);
    // The window title of a kind of prompt that has no view of its own yet.
    static std::string title(PromptKind kind);
    // Shows the prompt of a newly opened bulk handoff; closing it cancels the handoff (the model
    // ignores that once it has finished). A window of an earlier handoff still open is closed.
    // Shown again for the same handoff, its window is brought back rather than made anew.
    void presentBulkHandoff(const std::shared_ptr<BulkHandoffModel>& model);
    // Whether the prompt of this handoff is on screen.
    bool showsBulkHandoff(const std::shared_ptr<BulkHandoffModel>& model) const;

private:
    ShellEvents& events_;
    std::weak_ptr<VaultModel> model_;
    QPointer<ActionPromptWindow> bulkWindow_;
    // Held while its window is the host's, so the settled rows stay on screen after the finish.
    std::shared_ptr<BulkHandoffModel> bulkModel_;
};

// The model's handle on one prompt window: builds it on the first show, closes it as the app.
class PromptHostWindow final : public PromptWindow {
public:
    explicit PromptHostWindow(std::function<ActionPromptWindow*()> make) : make_(std::move(make)) {}
    ~PromptHostWindow() override;
    void show() override;
    void closeProgrammatically() override;
    bool isVisible() const override;
    ActionPromptWindow* window() const { return window_.data(); }

private:
    std::function<ActionPromptWindow*()> make_;
    QPointer<ActionPromptWindow> window_;
};

}  // namespace vantle
