/*
 * Chooses one of three sets of texts by the ticket's purpose and fills in the names and the role.
 * Each branch assigns all five fields, and a new branch must do the same, or the view would show
 * an empty text.
 */
#include "Vantle/Groups/EnrollmentPresentation.h"

namespace vantle {

EnrollmentPresentation::EnrollmentPresentation(const EnrollmentTicket& ticket) {
    const std::string& group = ticket.groupDisplayName;
    const std::string& role = ticket.inviteeRole;
    const std::string& creator = ticket.creatorDisplayName;
    // Has to come first, since the next test dereferences the purpose.
    if (!ticket.enrollmentPurpose) {
        confirmationTitle = "Connect this computer to " + group + "?";
        confirmationDetail = "Invited by " + creator + " as " + role +
                             ". The older enrollment ticket does not say whether this is a new membership or another device.";
        primaryActionTitle = "Connect this computer";
        successTitle = "This computer is connected to " + group;
        successDetail = "Set up access so your approved helper can reach this computer when needed.";
    } else if (*ticket.enrollmentPurpose == EnrollmentPurpose::reconnectDevice) {
        confirmationTitle = "Reconnect this computer to " + group + "?";
        // Names the invitee, not the creator, because this text is about a membership that already
        // exists.
        confirmationDetail = ticket.inviteeDisplayName + " already belongs to this project as " + role +
                             ". This enrolls this computer without changing that membership.";
        primaryActionTitle = "Enroll this computer";
        successTitle = "This computer is enrolled in " + group;
        successDetail =
            "Your existing membership and role are unchanged. Set up access so your approved helper can reach "
            "this computer when needed.";
    } else {
        // Takes every purpose other than reconnectDevice, so a purpose added later would read as
        // joining until it gets its own branch.
        confirmationTitle = "Join " + group + "?";
        // The escape is a middle dot: "Invited by Studio · you join as editor."
        confirmationDetail = "Invited by " + creator + " \u00B7 you join as " + role + ".";
        primaryActionTitle = "Join project";
        successTitle = "You're in " + group;
        successDetail =
            "This computer is now part of the project. Set up access so your approved helper can reach it when "
            "needed.";
    }
}

}  // namespace vantle
