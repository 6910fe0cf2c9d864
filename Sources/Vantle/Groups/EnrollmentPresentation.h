#pragma once

// The five texts the join view shows for a ticket: what it asks, its button, and what the person
// sees once joined. They follow the ticket's purpose: joining as a new member, enrolling another
// device of an existing member, or (an older ticket that does not say) connecting this machine.

#include "VantleDeviceProtocol/EnrollmentTicket.h"

#include <string>

namespace vantle {

struct EnrollmentPresentation {
    std::string confirmationTitle;
    std::string confirmationDetail;
    std::string primaryActionTitle;
    std::string successTitle;
    std::string successDetail;

    explicit EnrollmentPresentation(const EnrollmentTicket& ticket);

    friend bool operator==(const EnrollmentPresentation&, const EnrollmentPresentation&) = default;
};

}  // namespace vantle
