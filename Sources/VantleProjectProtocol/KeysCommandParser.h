#pragma once

// The grammar of `vantle keys`: the words after "keys" become exactly one command, or one
// refusal sentence (ProjectKeyError::invalid). Pure: it reads no file, no standard input and no
// environment variable, and starts nothing.

#include "VantleDocuments/OriginOptions.h"
#include "VantleProjectProtocol/ProjectKeyIngest.h"
#include "VantleProjectProtocol/ProjectKeyPlan.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct BrowserCaptureCommandOptions {
    std::string provider;
    std::string account;
    std::string connectorDigest;
    std::string namespaceId;  // `namespace`
    std::string sessionId;
    std::string origin;
    std::string target;
    std::string property;

    // The option words after the project and field. Throws ProjectKeyError::invalid.
    static BrowserCaptureCommandOptions parse(const std::vector<std::string>& words);
    // The sixteen words handed to the app lane, in a fixed order.
    std::vector<std::string> appArguments() const;
    friend bool operator==(const BrowserCaptureCommandOptions&, const BrowserCaptureCommandOptions&) = default;
};

struct KeysCommand {
    enum class Case {
        authorize,
        set,
        generate,
        rename,
        ingest,
        ingestPlan,
        read,
        list,
        browserEnvelope,
        browserCapture,
        browserCaptureIssuer,
        browserConnectorTrust,
        browserConnectorList,
        browserConnectorRevoke,
        planPreview,
        plan,
    };
    static constexpr double defaultTimeout = 900;
    static constexpr std::string_view defaultRequester = "Local AI agent";

    Case kind = Case::list;
    std::optional<std::string> project;  // list: optional; otherwise set where the case names it
    std::string field;                   // rename: the old name
    std::string to;                      // rename: the new name
    std::string reason;
    std::string requester;
    double timeout = defaultTimeout;
    OriginOptions origin;
    std::string policy;                                           // generate
    std::optional<OperatorIngestSource> source;                   // ingest
    std::string path;                                             // ingestPlan, planPreview, plan, browserConnectorTrust
    std::optional<std::string> expectedDigest;                    // ingestPlan, plan
    ProjectKeyPlanKind planKind = ProjectKeyPlanKind::authorize;  // plan
    std::optional<BrowserCaptureCommandOptions> captureOptions;   // browserCapture
    std::string namespaceId;                                      // browserCaptureIssuer
    std::string provider;                                         // browserConnectorRevoke

    friend bool operator==(const KeysCommand&, const KeysCommand&) = default;
};

namespace KeysCommandParser {
// The usage text, with no final line feed.
const std::string& usage();
// The words after "keys", the subcommand first.
KeysCommand parse(const std::vector<std::string>& words);
}  // namespace KeysCommandParser

}  // namespace vantle
