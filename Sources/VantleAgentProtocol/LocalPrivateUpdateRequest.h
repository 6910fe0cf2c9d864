#pragma once

// The request of a local private update: the command-line tool posts it to the running app,
// which preflights or installs the signed update archive it names.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Error.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

enum class LocalPrivateUpdateRequestErrorCase { invalid };

class LocalPrivateUpdateRequestError : public CaseError<LocalPrivateUpdateRequestErrorCase> {
public:
    explicit LocalPrivateUpdateRequestError(Case c);  // "The local private-update request is malformed"
};

struct LocalPrivateUpdateRequest {
    enum class Mode { preflight, install };
    friend constexpr auto enumNames(Mode) {
        return std::to_array<EnumName<Mode>>({
            {Mode::preflight, "preflight"},
            {Mode::install, "install"},
        });
    }
    static constexpr std::string_view schema = "vantle.local-private-update.v1";
    static constexpr std::size_t maximumBytes = 16384;

    std::string schemaVersion;
    std::string requestId;
    Mode mode = Mode::preflight;
    std::string artifactPath;
    std::string manifestPath;

    // Sets schemaVersion to the schema; does not validate.
    LocalPrivateUpdateRequest(std::string requestId, Mode mode, std::string artifactPath, std::string manifestPath);

    // Throws LocalPrivateUpdateRequestError at the first broken rule: schema, request id
    // ("lupd_" and 32 lower-case hex digits), artifact path (valid absolute, ".zip"), manifest
    // path (valid absolute, ".json"), the two paths differing.
    void validate() const;

    // Exactly the five members, every one a text; then validate(). Over 16384 bytes, another
    // shape, a duplicated member or a broken rule: LocalPrivateUpdateRequestError. Bytes that
    // are not JSON, or a mode that is neither raw value: DocumentError.
    static LocalPrivateUpdateRequest decodeStrict(ByteView bytes);

    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("schemaVersion", &LocalPrivateUpdateRequest::schemaVersion),
                               DocumentFields::field("requestId", &LocalPrivateUpdateRequest::requestId),
                               DocumentFields::field("mode", &LocalPrivateUpdateRequest::mode),
                               DocumentFields::field("artifactPath", &LocalPrivateUpdateRequest::artifactPath),
                               DocumentFields::field("manifestPath", &LocalPrivateUpdateRequest::manifestPath));
    }
    BridgeJSONValue bridgeJSON() const;

    // base (default: the system's data folder) + "LocalPrivateUpdates/v1/receipts/<id>.json".
    // The id must already be a validated request id.
    static std::filesystem::path receiptPath(const std::string& requestId, const std::optional<std::filesystem::path>& base = std::nullopt);

    friend bool operator==(const LocalPrivateUpdateRequest&, const LocalPrivateUpdateRequest&) = default;
};

}  // namespace vantle
