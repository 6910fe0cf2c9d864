/*
 * Turns a presence model and one clock reading into the plain texts and enum values that a window
 * draws. The make function walks the model's operator groups in their given order, turns each row
 * into a person through the smaller functions, then adds the subtitle and the footer. Nothing is
 * kept between calls, and the same `now` reaches each age, so the texts of one build agree with
 * each other.
 */
#include "VantleUI/Windows/UsersWindowPresentation.h"

#include "Vantle/Presence/PresenceModel.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <algorithm>
#include <chrono>

namespace vantle {

namespace {

constexpr std::string_view separator = " \xC2\xB7 ";

// The cast cuts towards zero: 4.9 seconds gives 4. The result is negative when `then` lies a
// second or more ahead of `now`, so callers must cope with that.
std::int64_t wholeSecondsSince(BridgeDate then, BridgeDate now) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

}  // namespace

std::string UsersWindowPresentation::subtitleText(const std::optional<BridgeDate>& lastTickAt, BridgeDate now) {
    if (!lastTickAt) return "Connecting\xE2\x80\xA6";
    const std::int64_t age = wholeSecondsSince(*lastTickAt, now);
    // Ages up to 4, negative ones included, read as "just now"; 5 gives "updated 5s ago".
    if (age > 4) return "Live \xC2\xB7 updated " + std::to_string(age) + "s ago";
    return "Live \xC2\xB7 just now";
}

std::optional<std::string> UsersWindowPresentation::statusText(const PresencePartyRow& row, BridgeDate now) {
    switch (row.status) {
    case PresenceStatus::offline: return "offline";
    case PresenceStatus::unreadable: return std::nullopt;
    case PresenceStatus::voiceDisabled: return "voice off";
    case PresenceStatus::online: break;
    }
    if (!row.lastSeenAt) return "online";
    const std::int64_t age = wholeSecondsSince(*row.lastSeenAt, now);
    // A last-seen time ahead of the clock gives a negative age and also lands here. At 5 seconds
    // the text changes from "online" to "5s".
    if (age < 5) return "online";
    return std::to_string(age) + "s";
}

std::string UsersWindowPresentation::tooltip(const PresencePartyRow& row, BridgeDate now) {
    std::string text = row.displayName + std::string(separator) + row.groupDisplayName + std::string(separator) + row.statusLabel();
    // Unlike the status text, this prints the age itself, so it is held at 0 or more to keep a
    // negative number out of the tooltip.
    if (row.lastSeenAt)
        text += " \xC2\xB7 last seen " + std::to_string(std::max<std::int64_t>(0, wholeSecondsSince(*row.lastSeenAt, now))) + "s ago";
    return text;
}

std::string UsersWindowPresentation::accessibleLabel(const PresencePartyRow& row) { return row.displayName + ", " + row.statusLabel(); }

UsersWindowPresentation::Footer UsersWindowPresentation::footerFor(const std::optional<std::string>& lastError, bool appearOnline) {
    // An error wins over both presence texts, whatever `appearOnline` says.
    if (lastError) return {*lastError, FooterRole::error};
    if (appearOnline) return {"Auto-refreshes every 20s", FooterRole::tertiary};
    return {"You\xE2\x80\x99re not publishing presence (Settings).", FooterRole::secondary};
}

UsersWindowPresentation::Person UsersWindowPresentation::person(const PresencePartyRow& row, BridgeDate now) {
    Person person;
    person.id = row.id();
    person.displayName = row.displayName;
    switch (row.status) {
    // A party with voice off looks the same as one online; only its status text tells them apart.
    case PresenceStatus::online:
    case PresenceStatus::voiceDisabled:
        person.indicator = Indicator::filledGreen;
        person.tinted = true;
        break;
    case PresenceStatus::offline: person.indicator = Indicator::emptyRing; break;
    case PresenceStatus::unreadable: person.indicator = Indicator::questionMark; break;
    }
    person.statusText = statusText(row, now);
    person.tooltip = tooltip(row, now);
    person.accessibleLabel = accessibleLabel(row);
    return person;
}

UsersWindowPresentation UsersWindowPresentation::make(const PresenceModel& model, BridgeDate now) {
    UsersWindowPresentation presentation;
    // This only sets a flag: the blocks are filled for a member too, so the reader has to test it.
    presentation.showsContent = model.appRole() == AppRole::admin;
    presentation.subtitle = subtitleText(model.lastTickAt(), now);
    for (const PresenceModel::Group& group : model.operatorGroups()) {
        Block block;
        block.id = group.id;
        block.caption = Unicode::uppercased(group.name);
        // A group without rows still becomes a block with its caption.
        for (const PresencePartyRow& row : model.operatorRows(group.id)) block.people.push_back(person(row, now));
        presentation.blocks.push_back(std::move(block));
    }
    presentation.footer = footerFor(model.lastError(), model.appearOnline());
    return presentation;
}

}  // namespace vantle
