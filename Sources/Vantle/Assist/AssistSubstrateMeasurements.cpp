#include "Vantle/Assist/AssistSubstrateMeasurements.h"

#include <mutex>

namespace vantle {

namespace {

std::mutex& installedLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<AssistSubstrateMeasurements>& installedMeasurements() {
    static std::shared_ptr<AssistSubstrateMeasurements> measurements;
    return measurements;
}

}  // namespace

std::shared_ptr<AssistSubstrateMeasurements> AssistSubstrateMeasurements::installed() {
    std::lock_guard guard(installedLock());
    return installedMeasurements();
}

void AssistSubstrateMeasurements::install(std::shared_ptr<AssistSubstrateMeasurements> measurements) {
    std::lock_guard guard(installedLock());
    installedMeasurements() = std::move(measurements);
}

}  // namespace vantle
