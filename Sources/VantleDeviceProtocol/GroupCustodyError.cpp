/*
 * Picks the fixed sentence of a group custody error case and hands it, with the case, to CaseError
 * when the error is built.
 */
#include "VantleDeviceProtocol/GroupCustodyError.h"

namespace vantle {

namespace {

const char* groupCustodySentence(GroupCustodyError::Case c) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new case that still lacks its sentence.
    switch (c) {
    case GroupCustodyError::Case::invalidDescriptor: return "The Group Custody Root descriptor is invalid.";
    case GroupCustodyError::Case::invalidRoot: return "The Group Custody Root could not be authenticated.";
    case GroupCustodyError::Case::invalidCapsule: return "The device custody capsule is invalid.";
    case GroupCustodyError::Case::wrongProject: return "The custody material belongs to a different project.";
    case GroupCustodyError::Case::wrongGroup: return "The custody material belongs to a different group.";
    case GroupCustodyError::Case::wrongRecipient: return "The custody material is addressed to a different device.";
    case GroupCustodyError::Case::unverifiedPairing: return "The device has not completed the two-sided custody pairing ceremony.";
    case GroupCustodyError::Case::unsupportedDeviceProtection:
        return "This device identity is not protected strongly enough for project custody.";
    }
    // Reached only if c holds a value that is no enumerator, as a cast can produce; flowing off
    // the end here would be undefined behaviour.
    return "The Group Custody Root could not be authenticated.";
}

}  // namespace

GroupCustodyError::GroupCustodyError(Case c) : CaseError(c, groupCustodySentence(c)) {}

}  // namespace vantle
