#pragma once

// What the development-key lanes share: naming the caller for the audit, reading an ingest
// source, and writing a lane's one output.

#include "VantleAgentProtocol/ProjectKeyAudit.h"
#include "VantleAgentProtocol/ProjectKeyIngest.h"
#include "VantlePlatform/Bytes.h"
#include "VantlePlatform/SecretBytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantle::ProjectKeysLaneSupport {

inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1;
inline constexpr int exitCancelled = 2;
inline constexpr int exitPartial = 4;
inline constexpr int exitUsage = 64;
// The largest ingest source, file or standard input.
inline constexpr std::size_t maximumSourceBytes = 16 * 1024 * 1024;

// The first process up the parent chain (at most four steps) that is not the app or the
// command-line tool; the tool's own name when there is none.
std::string callerName();

// The source's bytes, wiped when the caller lets them go. Throws ProjectKeyIngestSourceError
// (sourceRead) with the reader's sentence.
SecretBytes readIngestSource(const ProjectKeyIngestSource& source);

// Standard input up to `limit` bytes; nothing when more is there. Throws SystemError.
std::optional<SecretBytes> readStandardInput(std::size_t limit);

// Appends to the log; a failed append is ignored.
void appendIgnoringFailure(ProjectKeyAuditLog& log, const ProjectKeyAuditEntry& entry) noexcept;

// The error document of a lane, the message cut to `maximum` characters (0: not cut).
void writeError(std::string_view message, std::size_t maximum = 500) noexcept;
// An encoded document and one line feed; a reader that went away changes nothing.
void writeDocument(Bytes document) noexcept;
// A value and one line feed, as they are: the one output of a read.
void writeValue(const SecretBytes& value) noexcept;

}  // namespace vantle::ProjectKeysLaneSupport
