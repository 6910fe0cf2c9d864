#pragma once

// Whether an older version of Vantle ran on this account, as the protected state recorded it at
// the first start of this version: the record "Trace/v1/earlier-version", made once, before any
// lane or window of that start ran, says whether a device identity was in the protected state
// then. Only our own programs write the protected state, and no lane of this version runs before
// the record exists, so nothing this version makes (an identity a lane moved in or made, say)
// can turn a fresh account into one where an older version ran. Only such an account can have
// records of its own in the home's old places; on any other account a file there was put by
// someone else (an agent that ran before the person's first start, say), and is never taken in.

#include <optional>
#include <string>
#include <string_view>

namespace vantle::OlderVersionTrace {

// The sentence of a start that could not make the record, and why, with what to do.
inline constexpr std::string_view diskFullSentence =
    "Vantle could not record this account's first start in its protected state because the disk that holds it is full, so it did "
    "nothing; free some space, then start Vantle again.";
inline constexpr std::string_view failedSentence =
    "Vantle could not record this account's first start in its protected state, so it did nothing; start Vantle again, and if this "
    "goes on, free some space on the disk that holds Vantle's protected state.";

// Makes the record when it is missing, under the lock ".earlier-version.lock" of the folder
// "Trace": "present" when a device identity is in the protected state at that moment and nothing
// of this version was there before, else "absent" (a failure to look counts as absent). The
// record's folder "Trace/v1" is made only once the answer is written, so a start that gets no
// further leaves none (a failed move of the answer takes the folder away again). A record folder
// found without its record but with a well-formed answer beside it was left by a first start cut
// before the move, and that answer is moved in; one without either was left by a start of this
// version that went on without one, and the record then says "absent" (decision STO-12). The
// temporary files of an answer whose write was cut go at the next first start. Costs
// one look where the record is there. Nothing when the record is there and reads back, or when
// this run has no protected state at all (the protected group not held, or no state root, so
// that nothing of this run can write one); otherwise the sentence of the start, which then stops
// before anything that could make an identity, adopt a record or write the protected state.
// Never throws.
std::optional<std::string> recordAtFirstStart() noexcept;

// Whether the record is there, whatever it says; any failure to look counts as no. For a lane that
// may make an identity, which runs only once the record exists.
bool recorded() noexcept;

// Whether the record says "present"; a missing, unreadable or other record counts as no. Asked by
// the start-up's adoption of home records (only while a store's adoption mark is missing).
bool ranHere() noexcept;

}  // namespace vantle::OlderVersionTrace
