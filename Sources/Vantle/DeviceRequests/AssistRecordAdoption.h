#pragma once

// The one-time move of the assist and outbound trust records from the home, where earlier
// versions kept them, into the protected folders (AssistTrustFolder): grants.json,
// authorized_keys, outbound-grants.json and outbound-requests.json of
// ~/.local/share/Vantle/Vidaze/v1 into "Assist/v1", and outbound.json of
// ~/.local/share/Vantle/PeerSecretEntry/v1 into "PeerSecretEntry/v1". Each goes by
// HomeRecordAdoption::adoptOnce: only while neither a protected copy nor the folder's mark exists, only when
// it reads as its store's document, never through a link; afterwards the home file is ignored.
// The session log, the fault receipts and the tunnel's public key stay in the home: they decide
// nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantle::AssistRecordAdoption {

// Every record, at the app's start. Never fails, reports nothing; a record that could not be
// looked at (the protected state unavailable) is tried again at the next start.
void run();
// The same from explicit home folders (for tests); the names adopted.
std::vector<std::string> run(const std::filesystem::path& assistFolder, const std::filesystem::path& peerSecretEntryFolder);

}  // namespace vantle::AssistRecordAdoption
