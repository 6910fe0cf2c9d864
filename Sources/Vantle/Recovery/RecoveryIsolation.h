#pragma once

// Whether a recovery isolation lease is active on this computer. Work that talks to peers or
// rewrites the stores a recovery rebuilds (the presence tick among them) asks first and stands
// down while one is.

namespace vantle {

// True while an authenticated recovery isolation lease is active. This build has no recovery
// isolation lease yet, so nothing can hold one and the answer is false. Never fails.
bool recoveryIsolationIsActive() noexcept;

}  // namespace vantle
