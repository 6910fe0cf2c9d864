#pragma once

// The onboarding window ("Vantle", 420 wide): what this machine is for, on three cards, and
// "I have a code", which swaps the cards for the join view for the rest of the window's life.
// Continue stores the ticked capabilities (grant-access always among them) as the use profile.
// The presenter builds the window once and shows the same one again later.

#include "VantleUI/Windows/OnboardingChoices.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace vantle {

class JoinGroupModel;
class UseProfileModel;

class OnboardingView final : public QWidget {
public:
    static constexpr int fixedWidth = 420;

    struct Hooks {
        // A fresh join model for the code entry.
        std::function<std::shared_ptr<JoinGroupModel>()> makeJoinModel;
        // "Set up access" after a join.
        std::function<void()> setUpAccess;
        // After Continue has stored the profile: closes the window.
        std::function<void()> finished;
    };

    OnboardingView(UseProfileModel& profile, Lang lang, Hooks hooks, QWidget* parent = nullptr);

    const OnboardingChoices& choices() const { return choices_; }

private:
    void showCodeEntry();
    void refreshCards();

    UseProfileModel& profile_;
    Lang lang_;
    Hooks hooks_;
    OnboardingChoices choices_;
    QWidget* cards_ = nullptr;
    QVBoxLayout* column_ = nullptr;
};

class OnboardingPresenter {
public:
    OnboardingPresenter(UseProfileModel& profile, Lang lang, OnboardingView::Hooks hooks)
        : profile_(profile), lang_(lang), hooks_(std::move(hooks)) {}

    void present(bool endingLaunchSuppression);
    QWidget* window() const { return window_.data(); }

private:
    UseProfileModel& profile_;
    Lang lang_;
    OnboardingView::Hooks hooks_;
    QPointer<OnboardingView> window_;
};

}  // namespace vantle
