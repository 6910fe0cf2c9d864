// The entry of the command-line tool, its version query and the writers of its output.

#include "VantleAgent/AssistSSHCommand.h"
#include "VantleAgent/CommandTable.h"
#include "VantleAgent/InfoPropertyList.h"
#include "VantleAgent/VantleAgentCommand.h"
#include "VantleAgentProtocol/LegacySupportMigration.h"
#include "VantleAgentProtocol/VantleVersion.h"
#include "VantleProjectProtocol/OrganizationMigration.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Process/EntryLimits.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/InstalledAppLocation.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <exception>

namespace vantle::VantleAgentCommand {

namespace {

constexpr std::string_view encodingFailureDocument = "{\"message\":\"Could not encode command result\",\"status\":\"error\"}\n";

template <class Document>
void writeDocument(const Document& document) {
    Bytes bytes;
    try {
        bytes = BridgeJSON::encode(document.bridgeJSON());
        bytes.push_back('\n');
    } catch (const std::exception&) {
        ProtectedPipeWrite::writeResult(viewOf(encodingFailureDocument), standardOutputDescriptor);
        return;
    }
    ProtectedPipeWrite::writeResult(bytes, standardOutputDescriptor);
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

}  // namespace

std::int32_t runEntry(const std::vector<std::string>& arguments) {
    // The caller's limits go before anything is read or written: a record the tool writes (an
    // organization the migration makes) would be cut where the caller chose.
    if (const std::optional<std::string> refusal = EntryLimits::takeOurOwn()) {
        // Said whole or not at all: an output file the limit would cut the document in gets none,
        // and the sentence goes to standard error instead.
        Bytes document = bytesOf(encodingFailureDocument);
        try {
            document = BridgeJSON::encode(CommandErrorOutput(*refusal).bridgeJSON());
            document.push_back('\n');
        } catch (const std::exception&) {
        }
        EntryLimits::sayRefusal(standardOutputDescriptor, document, *refusal);
        return exitFailure;
    }
    // A row answered before the migrations (the version query) stays cheap and touches no state;
    // an unknown word is refused after them, as every other command runs.
    // assist ssh reads only its outbound grants from the protected folder: that read comes first,
    // then the protected group goes for good before the migrations touch the home folder.
    if (arguments.size() >= 2 && arguments[0] == "assist" && arguments[1] == "ssh") {
        AssistSSHCommand::takeStoredGrants();
        ProtectedGroup::renounce();
    }
    const CommandRow* row = commandRow(arguments);
    // Help, like the version query, touches no state, whichever command it is about.
    if ((row == nullptr || row->phase == CommandPhase::afterMigrations) && !helpTopic(arguments)) {
        LegacySupportMigration::run();
        OrganizationMigration::run();
    }
    try {
        return run(parse(arguments));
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

void emitVersion() {
    std::string line = std::string(VantleVersion::line) + "\n";
    ProtectedPipeWrite::writeResult(viewOf(line), standardOutputDescriptor);
    auto installed = installedAppVersion();
    if (installed && *installed != VantleVersion::marketing) {
        writeStandardError("warning: the installed app is " + *installed + "; this copy of the CLI is " +
                           std::string(VantleVersion::marketing) + ". Launch Vantle to refresh ~/.local/bin/vantle.\n");
    }
}

void emitHelp(const std::vector<std::string>& topic) {
    const std::string text = helpText(topic) + "\n";
    ProtectedPipeWrite::writeResult(viewOf(text), standardOutputDescriptor);
}

std::optional<std::string> systemAppBundlePath() {
    const std::string bundle = Locations::installedApp();
    if (ChildProcess::canExecute(BundleLayout::pathIn(bundle, BundleLayout::appExecutable))) return bundle;
    return std::nullopt;
}

std::optional<std::string> installedAppBundlePath(const std::string& home) {
    for (const std::string& bundle : InstalledAppLocation::canonicalPaths(home))
        if (ChildProcess::canExecute(BundleLayout::pathIn(bundle, BundleLayout::appExecutable))) return bundle;
    return std::nullopt;
}

std::optional<std::string> installedAppVersion() {
    auto home = UserFolders::homeIfKnown();
    if (!home) return std::nullopt;
    auto bundle = installedAppBundlePath(home->string());
    if (!bundle) return std::nullopt;
    return InfoPropertyList::topLevelStringOfFile(std::filesystem::path(BundleLayout::pathIn(*bundle, BundleLayout::infoPropertyList)),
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

void writeJSON(const CommandErrorOutput& document) {
    writeDocument(document);
    // At a terminal the sentence follows as plain text on standard error, where the tool's warnings
    // go, while standard output keeps the one document a program reads.
    if (Descriptors::isTerminal(standardErrorDescriptor)) writeStandardError(ErrorDocument::terminalCopy(document.message) + "\n");
}
void writeJSON(const RemoteCommandReceipt& document) { writeDocument(document); }
void writeJSON(const AgentSecretReceipt& document) { writeEncodable(document); }
void writeJSON(const LocalPrivateUpdateReceipt& document) { writeDocument(document); }

void writeStandardError(std::string_view text) { ProtectedPipeWrite::writeResult(viewOf(text), standardErrorDescriptor); }

}  // namespace vantle::VantleAgentCommand
