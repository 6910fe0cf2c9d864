#pragma once

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleAgentProtocol/LocalPrivateUpdateRequest.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// The app's answer to a local private-update request, written at the request's receipt path.
struct LocalPrivateUpdateReceipt {
    enum class Result { preflightPassed, handoffAccepted, refused };
    friend constexpr auto enumNames(Result) {
        return std::to_array<EnumName<Result>>({
            {Result::preflightPassed, "preflight-passed"},
            {Result::handoffAccepted, "handoff-accepted"},
            {Result::refused, "refused"},
        });
    }
    static constexpr std::string_view schema = "vantle.local-private-update-receipt.v1";
    static constexpr std::size_t maximumMessageCharacters = 500;

    std::string schemaVersion;
    std::string requestId;
    LocalPrivateUpdateRequest::Mode mode = LocalPrivateUpdateRequest::Mode::preflight;
    Result result = Result::refused;
    std::optional<std::string> version;
    std::optional<std::string> artifactSHA256;
    std::string message;

    // Sets schemaVersion; keeps only the first 500 characters of the message.
    LocalPrivateUpdateReceipt(std::string requestId, LocalPrivateUpdateRequest::Mode mode, Result result,
                              std::optional<std::string> version, std::optional<std::string> artifactSHA256, std::string_view message);

    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("schemaVersion", &LocalPrivateUpdateReceipt::schemaVersion),
                               DocumentFields::field("requestId", &LocalPrivateUpdateReceipt::requestId),
                               DocumentFields::field("mode", &LocalPrivateUpdateReceipt::mode),
                               DocumentFields::field("result", &LocalPrivateUpdateReceipt::result),
                               DocumentFields::field("version", &LocalPrivateUpdateReceipt::version),
                               DocumentFields::field("artifactSHA256", &LocalPrivateUpdateReceipt::artifactSHA256),
                               DocumentFields::field("message", &LocalPrivateUpdateReceipt::message));
    }
    // Absent version and digest are left out.
    BridgeJSONValue bridgeJSON() const;
    // Lenient reading (unknown members ignored); throws DocumentError.
    static LocalPrivateUpdateReceipt decode(ByteView bytes);
    // The receipt in the bytes of the file at the request's receipt path when it is whole and
    // answers this request (this schema, the request's id and mode); nothing otherwise, since a
    // receipt still being written is read again on a later pass.
    static std::optional<LocalPrivateUpdateReceipt> answering(ByteView bytes, const LocalPrivateUpdateRequest& request);

    friend bool operator==(const LocalPrivateUpdateReceipt&, const LocalPrivateUpdateReceipt&) = default;
};

}  // namespace vantle
