#pragma once

// The time stamp of group custody documents: seconds since 2001-01-01T00:00:00Z as one binary64
// value, kept exactly as written. Capsule ids, receipt ids and signatures are recomputed by
// another device from decoded values, so a date must survive encoding and decoding bit for bit;
// it is therefore never converted to the system clock's nanoseconds or to whole seconds.

namespace vantle {

struct GroupCustodyDate {
    double secondsSinceReferenceDate = 0;

    // The same instant to the last bit of the value (a negative zero is the instant zero).
    friend bool operator==(GroupCustodyDate a, GroupCustodyDate b) noexcept {
        return a.secondsSinceReferenceDate == b.secondsSinceReferenceDate;
    }
};

}  // namespace vantle
