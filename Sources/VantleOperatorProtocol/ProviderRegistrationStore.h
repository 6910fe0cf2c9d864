#pragma once

// A registry of manifests a person trusted, one registration per provider, kept as one JSON array
// in a folder of the user's protected state folder (ProtectedFolder.h), read and rewritten whole
// under the registry's lock. Every operation reads the file afresh; the object holds no state
// but the folder's name.
//
// A registry names what differs in its Rules:
//
//     struct Rules {
//         using Registration = ...;   // { manifest (with provider, validate(), digest()),
//                                     //   digest, registeredAt, registeredBy }, toJSON, decode
//         using Error = ...;          // a RuleError
//         static constexpr std::string_view defaultFolder, fileName, lockFileName;
//         static constexpr std::size_t maximumBytes;
//         static constexpr std::string_view lockRefused, lockUnopened, notADirectory;
//         static void checkLoaded(const std::vector<Registration>&);     // after every read
//         static void checkPersisted(const std::vector<Registration>&);  // before every write
//     };
//
// The members are defined in ProviderRegistrationFile.h, which the one source of each registry
// includes to instantiate its store there.

#include "VantleDocuments/BridgeJSON.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle {

template <class Rules>
class ProviderRegistrationStore {
public:
    using Registration = typename Rules::Registration;
    using Manifest = decltype(Registration::manifest);

    static constexpr std::string_view defaultFolder = Rules::defaultFolder;
    static constexpr std::string_view fileName = Rules::fileName;
    static constexpr std::string_view lockFileName = Rules::lockFileName;

    // The registry in a folder of the protected state folder (tests name their own). Touches
    // nothing.
    explicit ProviderRegistrationStore(std::filesystem::path protectedFolder = std::filesystem::path(defaultFolder))
        : folder_(std::move(protectedFolder)) {}

    // <state root>/<uid>/<folder>: for reports and tests; never opened by this path.
    std::filesystem::path directory() const;

    // Every registration in file order. Something that is not a folder where the registry should
    // be, no folder or no file: an empty list, nothing made or locked. Throws the Rules' Error
    // (what checkLoaded refuses; the lock), DocumentError for a file that does not decode, and the
    // protected folder's and the file readers' errors.
    std::vector<Registration> registrations() const;
    // The first registration whose provider equals the text exactly (letter case counts).
    std::optional<Registration> registration(std::string_view provider) const;
    // Validates the manifest (nothing is touched when it fails), then under the lock replaces every
    // registration of its provider with the new one at the end.
    Registration trust(const Manifest& manifest, std::string registeredBy, BridgeDate now) const;
    // Removes every registration of the provider; false, with nothing written, when there was none.
    bool revoke(std::string_view provider) const;

    // True when two registrations name one provider.
    static bool hasDuplicateProviders(const std::vector<Registration>& registrations);

private:
    std::filesystem::path folder_;
};

}  // namespace vantle
