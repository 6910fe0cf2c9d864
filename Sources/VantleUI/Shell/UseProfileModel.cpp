/*
 * Holds the use profile in memory and copies it to the defaults store when there is one.
 * Construction only reads; every later change goes through save(), which tells the observer last,
 * so it already sees the new profile.
 */
#include "VantleUI/Shell/UseProfileModel.h"

#include "Vantle/UseProfile/UseProfileStore.h"

#include <exception>

namespace vantle {

namespace {

UseProfile initialProfile(const std::shared_ptr<UserDefaults>& defaults, bool isConnected) {
    if (defaults) {
        if (auto stored = UseProfileStore::stored(*defaults)) return *stored;
    }
    return isConnected ? UseProfile::everything() : UseProfile::assistOnly();
}

}  // namespace

UseProfileModel::UseProfileModel(std::shared_ptr<UserDefaults> defaults, bool isConnected)
    : defaults_(std::move(defaults)), profile_(initialProfile(defaults_, isConnected)) {}

void UseProfileModel::save(const UseProfile& profile) {
    if (defaults_) {
        try {
            UseProfileStore::save(profile, *defaults_);
        } catch (const std::exception&) {
            // Saving cannot fail visibly; the choice holds for this run.
        }
    }
    profile_ = profile;
    if (observer_) observer_();
}

void UseProfileModel::adoptFromTicketIfUnset(const std::optional<UseProfile>& ticketProfile) {
    // The stored key decides, not the profile in memory: a starting profile that was never saved
    // still gives way to the ticket's.
    if (defaults_ && defaults_->contains(UseProfileStore::defaultsKey)) return;
    save(ticketProfile.value_or(UseProfile::assistOnly()));
}

}  // namespace vantle
