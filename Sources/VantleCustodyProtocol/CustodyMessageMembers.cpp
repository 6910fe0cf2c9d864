/*
 * Writes the shared last members into an object the caller has already opened and must close
 * itself.
 */
#include "VantleCustodyProtocol/CustodyMessageMembers.h"

namespace vantle::CustodyMessageMembers {

void writeClosing(CustodyCanonicalJSON::Writer& writer, std::string_view requestId, std::string_view schemaVersion,
                  const std::optional<SecretBytes>& value) {
    writer.key("requestId");
    writer.text(requestId);
    writer.key("schemaVersion");
    writer.text(schemaVersion);
    // An absent value writes no key at all, rather than a null.
    if (value) {
        writer.key("value");
        writer.bytes(value->exposedView());
    }
}

}  // namespace vantle::CustodyMessageMembers
