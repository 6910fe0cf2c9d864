/*
 * Groups member entries into people by giving each entry a key and collecting equal keys.
 * personKey prefers the explicit key, then the display name, and for a possessive name looks
 * through the other entries for the plain owner, which is why it needs the whole member list. The
 * Organization methods at the end each rebuild the list through people(), so their answers follow
 * the current members and nothing has to be kept in step.
 */
#include "VantleProjectProtocol/OrganizationPeople.h"

#include "VantlePlatform/Text/UnicodeProperties.h"

#include <algorithm>
#include <array>

namespace vantle {

namespace {

// Apostrophe or right single quotation mark, then a small or capital "s" and a space, in the
// order they are tried.
constexpr std::array<std::string_view, 4> possessiveMarkers = {"'s ", "\u2019s ", "'S ", "\u2019S "};

bool isPossessive(std::string_view name) { return OrganizationPeople::possessiveOwner(name).has_value(); }

}  // namespace

std::string OrganizationPeople::normalize(std::string_view text) {
    return Unicode::lowercased(Unicode::trimmingWhitespaceAndNewlines(text));
}

// "Ana's laptop" finds "'s " at 3 and gives "Ana". "Ana's " gives nothing: trimming takes the last
// space, and the markers need it.
std::optional<std::string> OrganizationPeople::possessiveOwner(std::string_view text) {
    const std::string trimmed = Unicode::trimmingWhitespaceAndNewlines(text);
    for (std::string_view marker : possessiveMarkers) {
        // "Ana’s friend's laptop" gives "Ana’s friend", because the straight apostrophe is tried
        // first although the curly one comes earlier in the text.
        const std::size_t at = trimmed.find(marker);
        if (at == std::string::npos) continue;
        // The first marker of the list that occurs decides, wherever it lies.
        std::string owner = Unicode::trimmingWhitespaceAndNewlines(std::string_view(trimmed).substr(0, at));
        const std::string rest = Unicode::trimmingWhitespaceAndNewlines(std::string_view(trimmed).substr(at + marker.size()));
        if (owner.empty() || rest.empty()) return std::nullopt;
        return owner;
    }
    return std::nullopt;
}

std::string OrganizationPeople::personKey(const OrganizationMembership& member, const std::vector<OrganizationMembership>& members) {
    // A key of nothing but white space counts as no key and the name decides. Explicit keys and
    // names share one key space, so an entry keyed "ANA" and an unkeyed entry named "Ana" both get
    // "ana" and become one person.
    if (member.personKey) {
        std::string key = normalize(*member.personKey);
        if (!key.empty()) return key;
    }
    const std::optional<std::string> owner = possessiveOwner(member.displayName);
    if (!owner) return normalize(member.displayName);
    const std::string ownerKey = normalize(*owner);
    // An entry that the owner tied to a person by key never attracts possessive names.
    const bool ownerHasPlainEntry = std::any_of(members.begin(), members.end(), [&](const OrganizationMembership& other) {
        // Possessive names are left out as targets, so joining is a single step and never runs
        // through a chain of owners.
        return !OrganizationText::same(other.id, member.id) && !other.personKey && !isPossessive(other.displayName) &&
               normalize(other.displayName) == ownerKey;
    });
    // With no plain "Ana" among the entries, "Ana's laptop" and "Ana's phone" keep their full
    // names as keys and stay two people.
    return ownerHasPlainEntry ? ownerKey : normalize(member.displayName);
}

std::vector<OrganizationPerson> OrganizationPeople::people(const std::vector<OrganizationMembership>& members) {
    // keys and groups run in parallel: groups[i] holds the entries of keys[i], so both must grow
    // together. The pointers lead into the caller's vector, which has to stay unchanged during the
    // call.
    std::vector<std::string> keys;
    std::vector<std::vector<const OrganizationMembership*>> groups;
    for (const OrganizationMembership& member : members) {
        std::string key = personKey(member, members);
        const auto found = std::find(keys.begin(), keys.end(), key);
        if (found == keys.end()) {
            keys.push_back(std::move(key));
            groups.push_back({&member});
        } else {
            groups[static_cast<std::size_t>(found - keys.begin())].push_back(&member);
        }
    }
    std::vector<OrganizationPerson> result;
    result.reserve(keys.size());
    for (std::size_t index = 0; index < keys.size(); ++index) {
        const std::vector<const OrganizationMembership*>& group = groups[index];
        // For "Ana's laptop" followed by "Ana", the person is shown as "Ana" although the laptop
        // came first. Where all names are possessive, as explicit keys allow, the first entry is
        // used; a group is made with one entry, so front() exists.
        const auto plain =
            std::find_if(group.begin(), group.end(), [](const OrganizationMembership* entry) { return !isPossessive(entry->displayName); });
        const OrganizationMembership* primary = plain != group.end() ? *plain : group.front();
        OrganizationPerson person;
        person.id = keys[index];
        person.displayName = primary->displayName;
        for (const OrganizationMembership* entry : group) {
            person.membershipIds.push_back(entry->id);
            // One entry with the role is enough: a person who is admin on one computer is admin as
            // a whole.
            person.isAdmin = person.isAdmin || countsAsAdmin(entry->role);
            person.holdsOrganizationKey = person.holdsOrganizationKey || holdsOrganizationKey(entry->role);
            // Compares entries, not names, so two entries both called "Ana" give the display name
            // "Ana" and also "Ana" in alsoKnownAs.
            if (entry != primary) person.alsoKnownAs.push_back(entry->displayName);
        }
        result.push_back(std::move(person));
    }
    return result;
}

std::vector<OrganizationPerson> Organization::people() const { return OrganizationPeople::people(members); }

std::optional<OrganizationPerson> Organization::person(std::string_view membershipId) const {
    for (OrganizationPerson& person : people()) {
        if (std::any_of(person.membershipIds.begin(), person.membershipIds.end(),
                        [&](const std::string& id) { return OrganizationText::same(id, membershipId); }))
            return std::move(person);
    }
    return std::nullopt;
}

std::size_t Organization::keyHolderPersonCount() const {
    const std::vector<OrganizationPerson> all = people();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [](const OrganizationPerson& person) { return person.holdsOrganizationKey; }));
}

// Counts people, not entries: with "Ana", "Ana's laptop" and "Ben" all unkeyed admins, the result
// is 2.
std::size_t Organization::distinctAdminCount() const {
    const std::vector<OrganizationPerson> all = people();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const OrganizationPerson& person) { return person.isAdmin; }));
}

bool Organization::hasMergedMemberships() const {
    const std::vector<OrganizationPerson> all = people();
    return std::any_of(all.begin(), all.end(), [](const OrganizationPerson& person) { return person.membershipIds.size() > 1; });
}

}  // namespace vantle
