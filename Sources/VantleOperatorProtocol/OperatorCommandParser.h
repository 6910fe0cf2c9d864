#pragma once

// The grammar of `vantle operator`: the words after "operator" become one OperatorCommand, or a
// refusal with a complete sentence. It makes every check that needs no value (the subcommand and
// its options, the name against the catalog, the delivery class and manual-set permission, value
// shapes) and reads no file, writes nothing and starts nothing. No value is ever among its words.

#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleOperatorProtocol/OperatorIngestSource.h"
#include "VantleDocuments/OriginOptions.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct OperatorCommand {
    enum class Case { set, read, exec, prove, ingest, browserCapture, transfer, signRelease, list };

    Case kind = Case::list;
    // The whole catalog row, found by exact name; absent for signRelease and list.
    std::optional<OperatorCredential> credential;

    // set
    std::string reason;
    std::string requester;
    double timeout = 0;
    OriginOptions origin;
    // exec: the command from its program on, unchanged.
    std::vector<std::string> command;
    // ingest
    std::optional<OperatorIngestSource> source;
    std::optional<std::string> supersedesIncident;
    // browserCapture: the capture options as typed, from the word after the name on.
    std::vector<std::string> captureOptions;
    // transfer
    std::string destinationId;
    // signRelease, as typed
    std::string platform;
    std::string version;
    std::string artifactPath;

    friend bool operator==(const OperatorCommand&, const OperatorCommand&) = default;
};

namespace OperatorCommandParser {

// The usage text, built once.
const std::string& usage();

// The exec usage: three lines, the synopsis, an empty line and what exec does with the value.
const std::string& execUsage();

// x.y.z with decimal parts, then optionally "-" or "+" and a tail of letters, digits, dots and
// hyphens.
bool isSemanticVersion(std::string_view text);

// Parses the words after "operator" (the subcommand first). The grammar's refusals throw
// CredentialError::invalid with their sentence; the catalog's refusal of an unknown name and, for
// exec, the command guard's OperatorExecError pass through unchanged.
OperatorCommand parse(const std::vector<std::string>& words);

}  // namespace OperatorCommandParser

}  // namespace vantle
