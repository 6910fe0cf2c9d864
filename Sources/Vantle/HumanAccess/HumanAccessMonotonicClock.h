#pragma once

// The clock that access windows are measured on: seconds since boot, counting through sleep, so
// that neither a suspend nor a change of the wall clock stretches an open window.

namespace vantle {

class HumanAccessMonotonicClock {
public:
    virtual ~HumanAccessMonotonicClock() = default;
    // Seconds since boot.
    virtual double uptime() const = 0;
};

class SystemHumanAccessMonotonicClock final : public HumanAccessMonotonicClock {
public:
    double uptime() const override;
};

}  // namespace vantle
