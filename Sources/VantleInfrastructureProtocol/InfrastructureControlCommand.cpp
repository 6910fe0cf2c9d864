/*
 * Turns the words that follow "infrastructure-control" into a typed command, and separately builds
 * a fixed process environment. The first word selects a branch, and each branch checks its
 * remaining words completely before it returns a command. Anything else is refused with the usage
 * text as the error message. Nothing is carried out here, and the two parts share no state.
 */
#include "VantleInfrastructureProtocol/InfrastructureControlCommand.h"

#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantleInfrastructureProtocol/InfrastructureControlRequest.h"

namespace vantle {

namespace InfrastructureControlCommandParser {

std::string_view usage() {
    static constexpr std::string_view text =
        "Usage:\n"
        "  vantle infrastructure-control authorize --stdin [--include-public-key]\n"
        "  vantle infrastructure-control identity initialize\n"
        "  vantle infrastructure-control identity public-key\n"
        "  vantle infrastructure-control identity prove-non-exportable\n"
        "  vantle infrastructure-control recovery-plan --current-pinned-root-key-id <kid>\n"
        "  vantle infrastructure-control status\n"
        "\n"
        "`authorize` accepts only the typed authorization request on protected stdin.\n"
        "There is no generic sign command and no authorization bytes are accepted on argv.\n"
        "`recovery-plan` returns only the installed replacement root's labeled public\n"
        "identity and proves that it differs from the current production pin. It does\n"
        "not authorize, sign, or mutate production.";
    return text;
}

namespace {

// Being noreturn, this lets parse end a branch without a return value, and code after a call may
// rely on the check having passed.
[[noreturn]] void refuseWithUsage() { InfrastructureControlError::refuse(std::string(usage())); }

// Sets the kind alone; authorize and recovery-plan fill in their one extra field afterwards.
InfrastructureControlCommand commandOf(InfrastructureControlCommand::Case kind) {
    InfrastructureControlCommand result;
    result.kind = kind;
    return result;
}

}  // namespace

InfrastructureControlCommand parse(const std::vector<std::string>& words) {
    using C = InfrastructureControlCommand::Case;
    // Must come before front(), which is undefined on an empty vector.
    if (words.empty()) refuseWithUsage();
    const std::string& first = words.front();
    if (first == "authorize") {
        int stdinCount = 0;
        int includeCount = 0;
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (words[i] == "--stdin")
                ++stdinCount;
            else if (words[i] == "--include-public-key")
                ++includeCount;
            else
                refuseWithUsage();
        }
        // Counting makes the order of the flags irrelevant while repeats are still caught.
        // "--include-public-key --stdin" gives 1 and 1 and passes; a bare "authorize" gives 0 for
        // stdin, and "--stdin --stdin" gives 2, so both are refused.
        if (stdinCount != 1 || includeCount > 1) refuseWithUsage();
        InfrastructureControlCommand result = commandOf(C::authorize);
        result.includePublicKey = includeCount == 1;
        return result;
    }
    if (first == "identity") {
        if (words.size() != 2) refuseWithUsage();
        if (words[1] == "initialize") return commandOf(C::initializeIdentity);
        if (words[1] == "public-key") return commandOf(C::publicKey);
        if (words[1] == "prove-non-exportable") return commandOf(C::proveIdentityNonExportable);
        refuseWithUsage();
    }
    if (first == "recovery-plan") {
        // The size test stands first because the later operands index words[1] and words[2]. A
        // malformed key id is refused like a wrong flag, so currentPinnedRootKeyId is set only
        // from text that passed isKeyID.
        if (words.size() != 3 || words[1] != "--current-pinned-root-key-id" || !InfrastructureControlText::isKeyID(words[2]))
            refuseWithUsage();
        InfrastructureControlCommand result = commandOf(C::recoveryPlan);
        result.currentPinnedRootKeyId = words[2];
        return result;
    }
    if (first == "status") {
        if (words.size() != 1) refuseWithUsage();
        return commandOf(C::status);
    }
    refuseWithUsage();
}

}  // namespace InfrastructureControlCommandParser

namespace InfrastructureControlBridgeSecurity {

std::map<std::string, std::string> sanitizedEnvironment(const std::string& home, const std::string& user) {
    // The map is written out whole and nothing is read from the current process's environment, so
    // a variable set there, such as another PATH, has no effect on it. Only home and user vary,
    // and USER and LOGNAME are always equal.
    return {{"HOME", home},    {"USER", user}, {"LOGNAME", user}, {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}, {"LC_ALL", "en_US.UTF-8"},
            {"TMPDIR", "/tmp"}};
}

}  // namespace InfrastructureControlBridgeSecurity

}  // namespace vantle
