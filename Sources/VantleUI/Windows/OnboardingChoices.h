#pragma once

// The onboarding window's decisions, without pixels: which capabilities the person ticked, whether
// the code entry replaced the cards, the texts of the cards and buttons in the app's language, and
// the profile Continue stores (grant-access always in it).

#include "Vantle/VaultModel/Lang.h"
#include "VantleDocuments/UseProfile.h"

#include <array>
#include <set>
#include <string>

namespace vantle {

class OnboardingChoices {
public:
    struct Card {
        UseCapability capability;
        std::string title;
        std::string detail;
    };

    static constexpr const char* windowTitle = "Vantle";

    explicit OnboardingChoices(Lang lang) : lang_(lang) {}

    // The three cards in display order.
    std::array<Card, 3> cards() const;
    std::string haveCodeTitle() const;
    std::string continueTitle() const;

    bool isSelected(UseCapability capability) const { return selected_.contains(capability); }
    void toggle(UseCapability capability);
    // "I have a code": the code entry stays for the rest of the window's life.
    void showCodeEntry() { showingCodeEntry_ = true; }
    bool showingCodeEntry() const { return showingCodeEntry_; }

    // What Continue stores: the ticked capabilities and grant-access.
    UseProfile profile() const { return UseProfile(selected_); }

    // Whether the app shows onboarding at launch or on reopen: no stored use profile, not
    // connected to a group, and no approval prompt waiting.
    static bool shouldPresent(bool hasStoredProfile, bool isConnected, bool approvalPromptWaiting) {
        return !hasStoredProfile && !isConnected && !approvalPromptWaiting;
    }

private:
    Lang lang_;
    std::set<UseCapability> selected_;
    bool showingCodeEntry_ = false;
};

}  // namespace vantle
