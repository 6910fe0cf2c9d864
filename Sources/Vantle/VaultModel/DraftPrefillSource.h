#pragma once

// The local drafts an agent intake's form starts from: one draft per field id. Reading blocks
// (the Keychain may run the custody broker), so the model reads off the main thread. A draft that
// cannot be read counts as no draft; nothing here fails.

#include <map>
#include <string>
#include <vector>

namespace vantle {

class DraftPrefillSource {
public:
    virtual ~DraftPrefillSource() = default;
    // The drafts of those of `fieldIds` that have one, by field id.
    virtual std::map<std::string, std::string> drafts(const std::vector<std::string>& fieldIds) = 0;
};

}  // namespace vantle
