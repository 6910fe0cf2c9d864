#pragma once

// What the credential lanes and the incident lanes share: the one stdin read in wiping memory,
// the --file and --digest of a previewed document and the read of that file, the fingerprint
// salt's keeper and the device owner's approval on the lane's own thread.

#include "Vantle/Operator/Credentials/FingerprintSaltStore.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::CredentialRegisterLane::Support {

// Standard input to its end; reading stops once more than `limit` bytes arrived. Throws
// SystemError.
SecretBytes readStandardInput(std::size_t limit);
// The one value a caller sent on stdin: UTF-8, line breaks trimmed at both ends, spaces kept.
// Throws OperatorError::invalid "No value for <what> arrived on stdin".
SecretBytes readStandardInputValue(std::string_view what);
// The document a lane was named and the digest its caller previewed.
struct PreviewedFile {
    std::string path;
    std::string digest;
};
// The --file and --digest options after the lane's flag, read in option and value pairs: a later
// pair replaces an earlier one, and an odd last argument has no value and is not looked at.
// Throws OperatorError::invalid(usage) when either is missing, and unknownOption followed by the
// option for any other.
PreviewedFile parsePreviewedFile(const std::vector<std::string>& arguments, std::string_view usage, std::string_view unknownOption);
// The document file exactly as it is on disk now, read once without following a link; one over
// `limit` bytes comes back as limit + 1 bytes, for its parser to refuse in its own words. Throws
// OperatorError::invalid(unreadable) when it cannot be read or is empty.
Bytes readDocumentFile(const std::string& path, std::size_t limit, const std::string& unreadable);
// The salt keeper over the app's own item store in this build's backend.
FingerprintSaltStore saltStore();
// Throws the unavailable dialog's sentence or the authenticator's refusal.
void approveAsDeviceOwner(const std::string& reason);

}  // namespace vantle::CredentialRegisterLane::Support
