#pragma once

// Why this computer declined or deferred an offered update. The self-update code leaves the
// reason in the peer facts store; the health report carries it to the operator, whose status line
// reads its operator summary.

#include "VantleDocuments/EnumNames.h"

#include <array>
#include <string_view>

namespace vantle {

enum class UpdateDeclineReason { notATenantBuild, assistActive, assistStateUnreadable, alreadyInstalling, previousAttemptFailed };

constexpr auto enumNames(UpdateDeclineReason) {
    return std::to_array<EnumName<UpdateDeclineReason>>({
        {UpdateDeclineReason::notATenantBuild, "not-tenant"},
        {UpdateDeclineReason::assistActive, "assist-active"},
        {UpdateDeclineReason::assistStateUnreadable, "assist-unreadable"},
        {UpdateDeclineReason::alreadyInstalling, "installing"},
        {UpdateDeclineReason::previousAttemptFailed, "previous-failed"},
    });
}

inline constexpr auto allUpdateDeclineReasons = allValues<UpdateDeclineReason>();

// The line the operator's peer status shows for a peer that gave this reason.
std::string_view operatorSummary(UpdateDeclineReason reason) noexcept;
// True for the two reasons an operator must act on (their lines say "DECLINED").
bool isConcerning(UpdateDeclineReason reason) noexcept;

}  // namespace vantle
