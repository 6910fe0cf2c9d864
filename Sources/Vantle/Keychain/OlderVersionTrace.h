#pragma once

// Whether an older version of Vantle ran on this account, as the protected state recorded it at
// the first start of this version: the record "Trace/v1/earlier-version", made once, before any
// lane or window of that start ran, says whether a device identity was in the protected state
// then. Only our own programs write the protected state, and no lane of this version runs before
// the record exists, so nothing this version makes (an identity a lane moved in or made, say)
// can turn a fresh account into one where an older version ran. Only such an account can have
// records of its own in the home's old places; on any other account a file there was put by
// someone else (an agent that ran before the person's first start, say), and is never taken in.

namespace vantle::OlderVersionTrace {

// Makes the record when it is missing, under the record folder's lock: "present" when a device
// identity is in the protected state at that moment, else "absent" (a failure to look counts as
// absent). Called by the start-up before any lane runs. Costs one look where the record is there;
// never throws: a protected state that cannot be reached gets no record, and the next start makes
// it.
void recordAtFirstStart() noexcept;

// Whether the record is there, whatever it says; any failure to look counts as no. For a lane that
// may make an identity, which runs only once the record exists.
bool recorded() noexcept;

// Whether the record says "present"; a missing, unreadable or other record counts as no. Asked by
// the start-up's adoption of home records (only while a store's adoption mark is missing).
bool ranHere() noexcept;

}  // namespace vantle::OlderVersionTrace
