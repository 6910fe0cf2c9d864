#include "Vantle/Intake/CustodyPairingDesk.h"

namespace vantle {

void CustodyPairingDesk::present(const std::string& project, bool autoStart) {
    if (!autoStart && snoozedProjects_.contains(project)) return;
    if (autoStart) snoozedProjects_.erase(project);
    if (ceremony_ && ceremony_->project() == project && window_) {
        if (*window_) (*window_)->show();
        if (autoStart) ceremony_->beginFromAgent([] {});
        return;
    }
    if (!ports_.factory) return;
    std::shared_ptr<CustodyPairingCeremonyModelling> ceremony = ports_.factory(project);
    if (!ceremony) return;
    closeWindow();
    ceremony_ = ceremony;
    std::weak_ptr<CustodyPairingDesk> weak = weak_from_this();
    window_ = ports_.prompts->makePrompt(PromptKind::custodyPairing, [weak] {
        if (auto desk = weak.lock()) desk->clear();
    });
    // A new ceremony's window shows only once its state has loaded, and only if it is still current.
    // The ceremony may keep this callback, so it holds the ceremony weakly: a strong hold would
    // keep a ceremony alive through its own callback after it was replaced.
    std::weak_ptr<CustodyPairingCeremonyModelling> weakCeremony = ceremony;
    auto shown = [weak, weakCeremony] {
        auto desk = weak.lock();
        auto current = weakCeremony.lock();
        if (!desk || !current || desk->ceremony_ != current || current->completed()) return;
        if (desk->window_ && *desk->window_) (*desk->window_)->show();
    };
    if (autoStart)
        ceremony->beginFromAgent(shown);
    else
        ceremony->bootstrap(shown);
}

void CustodyPairingDesk::clear() {
    if (ceremony_) {
        snoozedProjects_.insert(ceremony_->project());
        if (auto ceremonyId = ceremony_->ceremonyId()) snoozedCeremonyIds_.insert(*ceremonyId);
    }
    ceremony_.reset();
    closeWindow();
}

void CustodyPairingDesk::showWindowIfAny() {
    if (window_ && *window_) (*window_)->show();
}

void CustodyPairingDesk::closeWindow() {
    if (!window_) return;
    std::unique_ptr<PromptWindow> window = std::move(*window_);
    window_.reset();
    if (window) window->closeProgrammatically();
}

}  // namespace vantle
