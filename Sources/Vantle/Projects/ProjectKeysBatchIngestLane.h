#pragma once

// The app lane behind `vantle keys ingest --plan <file> --from-stdin`: the value-free ingest
// plan from a file, bound to the digest the agent previewed, and the values envelope on standard
// input. Everything is checked before the person is asked; then one device-owner authentication
// covers the batch, after the person has read every row in the review window
// (ProjectKeysBatchIngestReview). Exit 0 completed, 4 partial, 1 otherwise, 2 review cancelled, 64 refused.

#include "VantleProjectProtocol/ProjectKeyPlan.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantle::ProjectKeysBatchIngestLane {

inline constexpr std::string_view flag = "--project-keys-ingest-plan";
inline constexpr std::string_view usage = "Usage: Vantle --project-keys-ingest-plan --plan <file> --expected-digest <sha256:...>";
inline constexpr std::size_t envelopeReadLimit = 1900545;

int run(const std::vector<std::string>& arguments);

}  // namespace vantle::ProjectKeysBatchIngestLane
