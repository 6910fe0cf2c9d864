#pragma once

// The one-time move, at the app's start, of the records that decide whom a value reaches or whose
// key is trusted, and of those that are evidence of what happened, from their old folders in the
// home into the protected state folder (HomeRecordAdoption.h): the group registry, the issued
// invites, the invites' access requests, the custody pairing records, the group custody, custody
// evidence and recovery stores, the incident register, the operator audit, the infrastructure
// authorization receipts and the bulk handoff journals. Each is adopted only on an account where
// an older version ran (OlderVersionTrace) and only when its content decodes as that store's
// document; on any other account, and after the first start, a file at an old place is never read
// or removed.

#include "VantlePlatform/ItemStore/HomeRecordAdoption.h"

#include <vector>

namespace vantle::TrustRecordAdoption {

// What adoption each store's records get, in the order run() takes them. Throws UserFoldersError
// when the user has no home folder.
std::vector<HomeRecordAdoption::Records> stores();

// Adopts each store's records once. Never fails and reports nothing: a store whose protected
// folder cannot be reached is tried again on the next start.
void run();

}  // namespace vantle::TrustRecordAdoption
