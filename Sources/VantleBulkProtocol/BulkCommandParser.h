#pragma once

// The words after `vantle bulk`: propose a plan, wait while the person hands the values over,
// ask how far a handoff has come, or withdraw a plan. The grammar reads no file and starts
// nothing; every refusal is BulkProtocolError::invalid with a sentence the agent can act on (the
// whole usage for a missing or unknown sub-command).

#include <string>
#include <variant>
#include <vector>

namespace vantle {

struct BulkCommand {
    enum class Case { plan, submit, status, cancel };
    static constexpr double defaultTimeout = 3600;
    static constexpr double minimumTimeout = 60;
    static constexpr double maximumTimeout = 86400;

    Case kind = Case::plan;
    std::string path;                 // plan: the document's path, "-" for standard input
    std::string digest;               // submit, status, cancel: lower-case "sha256:<64 hex>"
    double timeout = defaultTimeout;  // submit, seconds

    static BulkCommand plan(std::string path) { return BulkCommand{Case::plan, std::move(path), {}, defaultTimeout}; }
    static BulkCommand submit(std::string digest, double timeout) { return BulkCommand{Case::submit, {}, std::move(digest), timeout}; }
    static BulkCommand status(std::string digest) { return BulkCommand{Case::status, {}, std::move(digest), defaultTimeout}; }
    static BulkCommand cancel(std::string digest) { return BulkCommand{Case::cancel, {}, std::move(digest), defaultTimeout}; }

    friend bool operator==(const BulkCommand&, const BulkCommand&) = default;
};

namespace BulkCommandParser {

const std::string& usage();
BulkCommand parse(const std::vector<std::string>& arguments);

}  // namespace BulkCommandParser

}  // namespace vantle
