#pragma once

// What the "VT - Users" window shows, decided without pixels: the subtitle, one block per group
// with the other parties of this computer's groups (their status indicator, status text, tooltip
// and accessibility label), the empty state, and the footer with its colour role. The window
// reads it from the presence model at each rebuild; ages are computed against the `now` given,
// not on a timer of their own.

#include "VantleAgentProtocol/AppRole.h"
#include "VantleRelayProtocol/PresenceAggregation.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class PresenceModel;

struct UsersWindowPresentation {
    static constexpr std::string_view title = "Users";
    static constexpr std::string_view windowTitle = "VT - Users";
    static constexpr std::string_view onTopLabel = "On top";
    static constexpr std::string_view onTopHelp = "Keep this window above other apps so you can leave it on a second screen.";
    static constexpr std::string_view refreshHelp = "Refresh now";
    static constexpr std::string_view emptyTitle = "No other users in your groups yet";
    static constexpr std::string_view emptyDetail = "When someone in a shared group runs Vantle with presence on, they appear here.";
    static constexpr std::string_view alwaysOnTopKey = "presence.alwaysOnTop";
    static constexpr std::string_view frameKey = "Vantle.UsersWindow";

    enum class Indicator { filledGreen, emptyRing, questionMark };
    enum class FooterRole { error, tertiary, secondary };

    struct Person {
        std::string id;
        std::string displayName;
        Indicator indicator = Indicator::emptyRing;
        bool tinted = false;  // the green background of a party that is online
        std::optional<std::string> statusText;
        std::string tooltip;
        std::string accessibleLabel;
        friend bool operator==(const Person&, const Person&) = default;
    };
    struct Block {
        std::string id;
        std::string caption;  // the group's name in capitals
        std::vector<Person> people;
        friend bool operator==(const Block&, const Block&) = default;
    };
    struct Footer {
        std::string text;
        FooterRole role = FooterRole::tertiary;
        friend bool operator==(const Footer&, const Footer&) = default;
    };

    bool showsContent = false;  // false for a member: the window closes itself
    std::string subtitle;
    std::vector<Block> blocks;  // empty: the empty state
    Footer footer;

    static UsersWindowPresentation make(const PresenceModel& model, BridgeDate now);

    static std::string subtitleText(const std::optional<BridgeDate>& lastTickAt, BridgeDate now);
    // Nothing for an unreadable party, which shows only its symbol.
    static std::optional<std::string> statusText(const PresencePartyRow& row, BridgeDate now);
    static std::string tooltip(const PresencePartyRow& row, BridgeDate now);
    static std::string accessibleLabel(const PresencePartyRow& row);
    static Footer footerFor(const std::optional<std::string>& lastError, bool appearOnline);
    static Person person(const PresencePartyRow& row, BridgeDate now);
};

}  // namespace vantle
