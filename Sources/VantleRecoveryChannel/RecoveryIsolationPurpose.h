#pragma once

// The purpose of one run of the recovery helper: chosen by the app when it starts the helper,
// carried by every document of the recovery channel and recorded in the isolation lease, where it
// decides which outcomes the run may report. Read and written as its raw value; any other text
// (a different letter case included) names no purpose, and its document is refused.

#include "VantleDocuments/EnumNames.h"

#include <array>

namespace vantle {

enum class RecoveryIsolationPurpose { createPhrase, recordPhrase, enrollPersonal, restorePersonal };

constexpr auto enumNames(RecoveryIsolationPurpose) {
    return std::to_array<EnumName<RecoveryIsolationPurpose>>({
        {RecoveryIsolationPurpose::createPhrase, "create-phrase"},
        {RecoveryIsolationPurpose::recordPhrase, "record-phrase"},
        {RecoveryIsolationPurpose::enrollPersonal, "enroll-personal"},
        {RecoveryIsolationPurpose::restorePersonal, "restore-personal"},
    });
}

}  // namespace vantle
