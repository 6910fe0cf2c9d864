#pragma once

// Where an ingested operator credential or project-key value comes from: a file named on the
// command line, or the whole of standard input, either taken as the value itself or as a JSON
// document from which an RFC 6901 pointer picks one string; the reader of those bytes (at most
// 16 MiB) and the extraction of the value. The value itself never travels in a sentence.

#include "VantleCredentialProofs/Probes/OperatorJSONPointer.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

struct OperatorIngestSource {
    enum class Case { file, stdin };

    Case kind = Case::stdin;
    std::string path;                        // file only, as given
    std::optional<std::string> jsonPointer;  // either case

    static OperatorIngestSource file(std::string path, std::optional<std::string> jsonPointer = std::nullopt) {
        return {Case::file, std::move(path), std::move(jsonPointer)};
    }
    static OperatorIngestSource standardInput(std::optional<std::string> jsonPointer = std::nullopt) {
        return {Case::stdin, {}, std::move(jsonPointer)};
    }

    // The path as given, or "standard input".
    std::string sourceDescription() const { return kind == Case::file ? path : std::string("standard input"); }

    friend bool operator==(const OperatorIngestSource&, const OperatorIngestSource&) = default;
};

enum class OperatorIngestErrorCase {
    unknownCredential,
    ingestNotAllowed,
    sourceRead,
    extraction,
    invalidValue,
    authenticationFailed,
    keychainFailure,
    incidentBinding,
};

class OperatorIngestError : public CaseError<OperatorIngestErrorCase> {
public:
    // ingestNotAllowed carries the credential name, keychainFailure the failure's text; every
    // other case's sentence is the carried text.
    OperatorIngestError(Case c, const std::string& carried);
};

namespace OperatorIngestExtraction {
// Without a pointer: the UTF-8 text with white space and line breaks trimmed at both ends. With
// one: the JSON string the pointer names in an object or array document, trimmed the same way.
// Throws OperatorIngestError (extraction). The result may be empty.
SecretBytes extract(ByteView data, const std::optional<std::string>& jsonPointer);
}  // namespace OperatorIngestExtraction

class OperatorIngestSourceReading {
public:
    virtual ~OperatorIngestSourceReading() = default;
    virtual SecretBytes readIngestSource(const OperatorIngestSource& source) = 0;
};

// What was read and where from: for a file, the source with its path replaced by the absolute
// path of the file actually opened (links and relative parts resolved), so that the device owner's
// password dialog names the file whose content is about to be stored, wherever the caller stood
// and whatever link it named.
struct OperatorIngestRead {
    SecretBytes data;
    OperatorIngestSource source;
};

class DefaultOperatorIngestSourceReader final : public OperatorIngestSourceReading {
public:
    static constexpr std::size_t maximumSourceBytes = 16 * 1024 * 1024;

    // Standard input is read from `inputDescriptor`.
    explicit DefaultOperatorIngestSourceReader(int inputDescriptor = 0) : inputDescriptor_(inputDescriptor) {}

    // A file (links followed) or standard input, at most 16 MiB either way: reading stops past
    // the limit. Throws OperatorIngestError (sourceRead): "The ingest source is not a readable
    // file: <path>", "The ingest source could not be read: <path>" or "The ingest source exceeds
    // the size limit: <path or standard input>".
    SecretBytes readIngestSource(const OperatorIngestSource& source) override;
    // The same read, naming the file it opened (standard input stays as it is).
    OperatorIngestRead readNamingFile(const OperatorIngestSource& source);

private:
    int inputDescriptor_;
};

}  // namespace vantle
