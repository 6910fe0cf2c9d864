/*
 * Converts the boot clock's reading to fractional seconds, so 1500 ms reads as 1.5.
 */
#include "Vantle/HumanAccess/HumanAccessMonotonicClock.h"

#include "VantlePlatform/Base/BootClock.h"

#include <chrono>

namespace vantle {

double SystemHumanAccessMonotonicClock::uptime() const {
    return std::chrono::duration<double>(BootClock::now().time_since_epoch()).count();
}

}  // namespace vantle
