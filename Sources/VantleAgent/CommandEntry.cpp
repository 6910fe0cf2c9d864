// The entry of the command-line tool, its version query and the writers of its output.

#include "VantleAgent/InfoPropertyList.h"
#include "VantleAgent/VantleAgentCommand.h"
#include "VantleAgentProtocol/InstalledAppLocation.h"
#include "VantleAgentProtocol/LegacySupportMigration.h"
#include "VantleAgentProtocol/ProtectedPipeWrite.h"
#include "VantleAgentProtocol/VantleVersion.h"
#include "VantlePlatform/Unicode.h"
#include "VantlePlatform/UserFolders.h"

#include <cstdlib>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::VantleAgentCommand {

namespace {

constexpr std::string_view encodingFailureDocument = "{\"message\":\"Could not encode command result\",\"status\":\"error\"}\n";

template <class Document>
void writeDocument(const Document& document) {
    Bytes bytes;
    try {
        bytes = AgentBridgeJSON::encode(document.bridgeJSON());
        bytes.push_back('\n');
    } catch (const std::exception&) {
        ProtectedPipeWrite::writeResult(viewOf(encodingFailureDocument), STDOUT_FILENO);
        return;
    }
    ProtectedPipeWrite::writeResult(bytes, STDOUT_FILENO);
}

// The two documents whose own encoder is toJSON.
template <class Document>
void writeEncodable(const Document& document) {
    struct Adapter {
        const Document& document;
        BridgeJSONValue bridgeJSON() const { return document.toJSON(); }
    };
    writeDocument(Adapter{document});
}

bool isExecutableFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

void main(const std::vector<std::string>& arguments) { std::exit(runEntry(arguments)); }

std::int32_t runEntry(const std::vector<std::string>& arguments) {
    // The version answer comes before any other start-up work, so asking it is cheap and safe.
    if (isVersionQuery(arguments)) {
        emitVersion();
        return exitSuccess;
    }
    LegacySupportMigration::run();
    try {
        AgentCommand command = parse(arguments);
        return run(command);
    } catch (const std::exception& error) {
        // A refused word is named in the sentence; one that is not UTF-8 is shown by its bytes,
        // so that the document can still be written.
        writeJSON(CommandErrorOutput(cutToCharacters(Unicode::escapingIllFormedBytes(error.what()))));
        return exitUsage;
    } catch (...) {
        writeJSON(CommandErrorOutput("The command failed for an unknown reason"));
        return exitUsage;
    }
}

bool isVersionQuery(const std::vector<std::string>& arguments) noexcept {
    if (arguments.empty()) return false;
    const std::string& first = arguments.front();
    return first == "--version" || first == "-v" || first == "version";
}

void emitVersion() {
    std::string line = std::string(VantleVersion::line) + "\n";
    ProtectedPipeWrite::writeResult(viewOf(line), STDOUT_FILENO);
    auto installed = installedAppVersion();
    if (installed && *installed != VantleVersion::marketing) {
        writeStandardError("warning: the installed app is " + *installed + "; this copy of the CLI is " +
                           std::string(VantleVersion::marketing) + ". Launch Vantle to refresh ~/.local/bin/vantle.\n");
    }
}

std::optional<std::string> installedAppBundlePath(const std::string& home) {
    for (const std::string& bundle : InstalledAppLocation::canonicalPaths(home))
        if (isExecutableFile(bundle + "/Contents/MacOS/Vantle")) return bundle;
    return std::nullopt;
}

std::optional<std::string> installedAppVersion() {
    auto home = UserFolders::homeIfKnown();
    if (!home) return std::nullopt;
    auto bundle = installedAppBundlePath(home->string());
    if (!bundle) return std::nullopt;
    return InfoPropertyList::topLevelStringOfFile(std::filesystem::path(*bundle + "/Contents/Info.plist"),
                                            "CFBundleShortVersionString");
}

std::string cutToCharacters(const std::string& text, std::size_t maximum) {
    if (text.size() <= maximum) return text;  // never more characters than bytes
    if (!Unicode::isValidUTF8(text)) return text.substr(0, maximum);
    std::string result;
    std::size_t count = 0;
    for (std::string& cluster : Unicode::graphemeClusters(text)) {
        if (count == maximum) break;
        result += cluster;
        ++count;
    }
    return result;
}

void writeJSON(const CommandErrorOutput& document) { writeDocument(document); }
void writeJSON(const RemoteCommandReceipt& document) { writeDocument(document); }
void writeJSON(const AgentSecretReceipt& document) { writeEncodable(document); }
void writeJSON(const LocalPrivateUpdateReceipt& document) { writeDocument(document); }

void writeStandardError(std::string_view text) { ProtectedPipeWrite::writeResult(viewOf(text), STDERR_FILENO); }

}  // namespace vantle::VantleAgentCommand
