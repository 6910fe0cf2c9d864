/*
 * Supplies the one fixed wording of what a copy counted current proves, and where that proof ends.
 */
#include "VantleRecoveryPersistence/RecoveryReplicationHealth.h"

#include "VantlePlatform/Text/PlatformWords.h"

namespace vantle {

const std::string& RecoveryReplicationHealth::proofStatement() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::string statement =
        "Each copy counted current was authenticated and read back byte-identically on " + std::string(PlatformWords::thisComputer) +
        ". For a file-provider replica that proves the bytes on the local " + std::string(PlatformWords::cloudStorage) +
        " copy only; upload and sync to other devices are delegated to the file system and are not proven here.";
    return statement;
}

}  // namespace vantle
