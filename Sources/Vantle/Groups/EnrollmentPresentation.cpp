#include "Vantle/Groups/EnrollmentPresentation.h"

namespace vantle {

EnrollmentPresentation::EnrollmentPresentation(const EnrollmentTicket& ticket) {
    const std::string& group = ticket.groupDisplayName;
    const std::string& role = ticket.inviteeRole;
    const std::string& creator = ticket.creatorDisplayName;
    if (!ticket.enrollmentPurpose) {
        confirmationTitle = "Connect this machine to " + group + "?";
        confirmationDetail = "Invited by " + creator + " as " + role +
                             ". The older enrollment ticket does not say whether this is a new membership or another device.";
        primaryActionTitle = "Connect this machine";
        successTitle = "This machine is connected to " + group;
        successDetail = "Set up access so your approved helper can reach this machine when needed.";
    } else if (*ticket.enrollmentPurpose == EnrollmentPurpose::reconnectDevice) {
        confirmationTitle = "Reconnect this machine to " + group + "?";
        confirmationDetail = ticket.inviteeDisplayName + " already belongs to this project as " + role +
                             ". This enrolls this machine without changing that membership.";
        primaryActionTitle = "Enroll this machine";
        successTitle = "This machine is enrolled in " + group;
        successDetail =
            "Your existing membership and role are unchanged. Set up access so your approved helper can reach "
            "this machine when needed.";
    } else {
        confirmationTitle = "Join " + group + "?";
        confirmationDetail = "Invited by " + creator + " \u00B7 you join as " + role + ".";
        primaryActionTitle = "Join project";
        successTitle = "You're in " + group;
        successDetail =
            "This machine is now part of the project. Set up access so your approved helper can reach it when "
            "needed.";
    }
}

}  // namespace vantle
