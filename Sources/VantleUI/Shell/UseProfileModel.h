#pragma once

// The shared use profile of this machine: what the person uses it for. It starts from the stored
// profile, or, with none stored, from everything on a connected machine and from granting access
// alone otherwise; nothing is written until the person (or an enrolment ticket) chooses.

#include "VantleDocuments/UseProfile.h"
#include "VantlePlatform/Session/UserDefaults.h"

#include <functional>
#include <memory>
#include <optional>

namespace vantle {

class UseProfileModel {
public:
    // `defaults` absent: the profile lives in memory only (no home folder).
    UseProfileModel(std::shared_ptr<UserDefaults> defaults, bool isConnected);

    const UseProfile& profile() const noexcept { return profile_; }
    // Stores the profile, then publishes it. A store that cannot be written leaves the stored
    // value as it was; the profile still changes for this run.
    void save(const UseProfile& profile);
    // Adopts a ticket's profile (or grant-access alone) while the person has chosen none.
    void adoptFromTicketIfUnset(const std::optional<UseProfile>& ticketProfile);
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    std::shared_ptr<UserDefaults> defaults_;
    UseProfile profile_;
    std::function<void()> observer_;
};

}  // namespace vantle
