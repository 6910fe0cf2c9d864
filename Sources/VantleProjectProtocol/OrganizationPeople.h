#pragma once

// The people of an organization. Each computer a person takes part from is its own member entry
// (its own party of the group); these rules say which entries are one person. An entry belongs
// to a person by its explicit person key, set when the owner says the entry is theirs, or
// without one by its display name, where a possessive name ("Ana's laptop") joins the entry
// that carries the plain name ("Ana"). Everything is computed from the organization on demand;
// nothing is stored. Organization::people() and its siblings are the entry points.

#include "VantleProjectProtocol/Organization.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::OrganizationPeople {

// Trimmed of white space and line breaks at both ends, then lower-cased with full Unicode
// mappings, independent of the locale.
std::string normalize(std::string_view text);

// The owner part of a possessive name: the trimmed text before the first of the markers "'s ",
// "’s ", "'S ", "’S " that occurs (tried in that order), when both it and the trimmed text after
// the marker are not empty; else nothing.
std::optional<std::string> possessiveOwner(std::string_view text);

// The person key of one entry among all entries of its organization.
std::string personKey(const OrganizationMembership& member, const std::vector<OrganizationMembership>& members);

// The people of these entries, in order of first appearance.
std::vector<OrganizationPerson> people(const std::vector<OrganizationMembership>& members);

}  // namespace vantle::OrganizationPeople
