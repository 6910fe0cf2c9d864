/*
 * Works out a request's kind afresh on each call from its optional fields.
 */
#include "VantleAgent/AgentCommand.h"

namespace vantle {

AgentRequestKind RequestArguments::kind() const noexcept {
    if (generation) return AgentRequestKind::generatedSecret;
    if (expectedKeyId) return AgentRequestKind::secretReplacement;
    return AgentRequestKind::secretIntake;
}

}  // namespace vantle
