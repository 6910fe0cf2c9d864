#include "VantleCredentialProofs/Plans/SecretFieldRemediation.h"

namespace vantle::SecretFieldRemediation {

std::string undeclaredField(std::string_view field, std::string_view project) {
    // "<service>" stays literal: it stands for the service's folder, which the request does not name.
    return "Field " + std::string(field) + " is not declared for " + std::string(project) +
           ". Production fields come from the Tollhouse service manifests, not from this app: add it under [env.secrets] in "
           "tollhouse/services/<service>/service.toml, confirm with `tollhouse app secrets catalog --json`, then re-run this request.";
}

}  // namespace vantle::SecretFieldRemediation
