#pragma once

// Whether an older version of Vantle ran on this account, as its protected state shows it: a
// device identity that exists before anything of this start could make one. Only such an
// account can have records of its own in the home's old places; on any other account a file there
// was put by someone else (an agent that ran before the person's first start, say), and is never
// taken in.

namespace vantle::OlderVersionTrace {

// Asked by the start-up's adoption of home records, before any lane or window of this start could
// make an identity (and only while a store's adoption mark is missing, so on one start). Any
// failure to look counts as no.
bool ranHere() noexcept;

}  // namespace vantle::OlderVersionTrace
