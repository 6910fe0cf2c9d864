/*
 * Turns the words after the bulk command into one BulkCommand, or throws at the first word it
 * cannot accept. The first word picks the kind, and the kind decides which options the loop takes.
 * The loop fills path, digest and timeout, and the checks after it insist on what that kind needs,
 * so a caller gets either a full command or an exception.
 */
#include "VantleBulkProtocol/BulkCommandParser.h"

#include "VantleBulkProtocol/BulkProtocolError.h"
#include "VantleBulkProtocol/BulkHandoffPlan.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

namespace vantle::BulkCommandParser {

namespace {

// Because this never returns, parse can use kind, path and digest straight after a failed check
// without another branch.
[[noreturn]] void refuseCommand(std::string message) { throw BulkProtocolError::invalid(std::move(message)); }

std::string lowercased(std::string text) {
    // The cast matters: std::tolower is undefined for a negative char, which a non-ASCII byte can
    // be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A plain decimal number: digits with at most one point, nothing else (no sign, exponent,
// "inf" or "nan").
std::optional<double> decimalSeconds(const std::string& text) {
    if (text.empty()) return std::nullopt;
    bool point = false;
    bool digit = false;
    for (char c : text) {
        // A second point falls through to the refusal, so "90.5" passes and "90.5.1" does not.
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else {
            return std::nullopt;
        }
    }
    // A lone "." gets this far without a digit.
    if (!digit) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A long enough run of digits can still exceed the range of double, which from_chars reports
    // as an error.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

const std::string& usage() {
    // Built once on the first call, so the returned reference stays valid afterwards.
    static const std::string text =
        "Usage:\n"
        "  vantle bulk plan --plan <file|->\n"
        "  vantle bulk submit --expected-digest <sha256:...> [--timeout <seconds>]\n"
        "  vantle bulk status --expected-digest <sha256:...>\n"
        "  vantle bulk cancel --expected-digest <sha256:...>\n"
        "\n"
        "`plan` accepts one value-free JSON document declaring the rows to hand over\n"
        "(project, field, optional current key identity, and which source the consumer\n"
        "actually reads). It resolves them against the live Tollhouse schema, refuses the\n"
        "whole plan if any row is unknown, ambiguous, absent, already present, or\n"
        "excluded by construction, and prints the plan digest.\n"
        "\n"
        "`submit` opens the spreadsheet window for that exact digest and waits. Rows\n"
        "left blank stay pending \u2014 a partial submission is a valid outcome, not a\n"
        "cancellation. Resubmit the same digest to continue where it stopped.\n"
        "\n"
        "Secret values are never accepted in argv, stdin, the environment, or a plan\n"
        "file. The app's own masked field is the only ingress.";
    return text;
}

BulkCommand parse(const std::vector<std::string>& arguments) {
    if (arguments.empty()) refuseCommand(usage());
    const std::string& word = arguments.front();
    // Needs no initial value: each branch below either sets it or throws.
    BulkCommand::Case kind;
    if (word == "plan") {
        kind = BulkCommand::Case::plan;
    } else if (word == "submit") {
        kind = BulkCommand::Case::submit;
    } else if (word == "status") {
        kind = BulkCommand::Case::status;
    } else if (word == "cancel") {
        kind = BulkCommand::Case::cancel;
    } else {
        refuseCommand(usage());
    }

    std::optional<std::string> path;
    std::optional<std::string> digest;
    double timeout = BulkCommand::defaultTimeout;
    // Options come in name and value pairs after the sub-command. For "submit --expected-digest D
    // --timeout 90" the size is 5 and the loop stops at the names at 1 and 3.
    for (std::size_t index = 1; index < arguments.size(); index += 2) {
        const std::string& option = arguments[index];
        if (!option.starts_with("--")) refuseCommand("Unexpected argument: " + option);
        if (index + 1 >= arguments.size()) refuseCommand("Missing argument after " + option);
        // The value is taken as it stands, leading dashes included, which is how "-" gets through
        // as a plan path.
        const std::string& value = arguments[index + 1];
        if (kind == BulkCommand::Case::plan && (option == "--plan" || option == "--from-file")) {
            // Both spellings fill the same path, so giving one of each also counts as a repeat.
            if (path) refuseCommand("--plan may be provided once");
            path = value;
        } else if (kind != BulkCommand::Case::plan && (option == "--expected-digest" || option == "--digest")) {
            if (digest) refuseCommand("--expected-digest may be provided once");
            // Lower-cased before it is checked and stored, so the same digest typed in capitals
            // gives an equal command.
            digest = lowercased(value);
        } else if (kind == BulkCommand::Case::submit && option == "--timeout") {
            const auto seconds = decimalSeconds(value);
            // Both bounds are inclusive: 60 and 86400 pass, 59.9 does not.
            if (!seconds || *seconds < BulkCommand::minimumTimeout || *seconds > BulkCommand::maximumTimeout) {
                refuseCommand("--timeout must be between 60 and 86400 seconds");
            }
            timeout = *seconds;
        } else {
            refuseCommand("Unknown option: " + option);
        }
    }

    if (kind == BulkCommand::Case::plan) {
        if (!path || path->empty()) refuseCommand("bulk plan requires --plan <file|->");
        return BulkCommand::plan(std::move(*path));
    }
    if (!digest) refuseCommand("--expected-digest <sha256:...> is required");
    (void)BulkHandoffPlanRequest::digestStem(*digest);
    // Plan has already returned, so the default stands for cancel alone. A new sub-command needs
    // its own case here, or it would come out as a cancel.
    switch (kind) {
    case BulkCommand::Case::submit: return BulkCommand::submit(std::move(*digest), timeout);
    case BulkCommand::Case::status: return BulkCommand::status(std::move(*digest));
    default: return BulkCommand::cancel(std::move(*digest));
    }
}

}  // namespace vantle::BulkCommandParser
