#pragma once

// Gives every group of this computer an organization record with the group's id. Groups came
// before organizations, and a group made since the last start gets its record at the next start
// of the app or the command-line tool, both of which run this. It only makes missing records:
// an existing one is never compared with its group or changed, and one removed while its group
// stays is made again at the next start. Nothing else makes organization records.

#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleProjectProtocol/Organization.h"
#include "VantleProjectProtocol/OrganizationRegistry.h"

#include <cstddef>

namespace vantle::OrganizationMigration {

// Finishes a change of both registries that a killed run left (OrganizationLifecycleJournal),
// then reconcile() over the registries at their default folders. Does nothing while a recovery
// isolation lease may exist (a restore may be writing the registries, or one a kill cut short
// waits for the app's next start to be rolled back or forward). Never fails: a broken registry
// never stops a start, and nothing is shown or logged.
void run() noexcept;

// Reads the groups (no groups.json: none; then nothing else is read), then the organizations,
// and for each group in stored order whose id names no organization makes its record, validates
// it and stores it with upsert; returns how many were made. Throws the first failure (a read, a made record the rules
// refuse, a store); the records made before it stay, and the groups after it wait for the next
// run.
std::size_t reconcile(const GroupRegistry& groups, OrganizationRegistry& organizations);

// The record a group gets: the group's id and name, one project (the group's project, named as
// the group), one member entry per party in party order. The originator, and the one admin, is
// the first owner, else the party added first (the earlier in party order on equal times); the
// other parties are custodians. A group without parties (only a damaged file holds one) gives a
// record without members, which validation refuses.
Organization organization(const SecretGroup& group);

}  // namespace vantle::OrganizationMigration
