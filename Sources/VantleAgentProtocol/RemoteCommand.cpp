#include "VantleAgentProtocol/RemoteCommand.h"

#include "VantleDocuments/SecureQueueFiles.h"
#include "VantlePlatform/Files/UserFolders.h"

namespace vantle {

namespace {

void writeCommand(std::string_view fileName, ByteView content, const std::optional<std::filesystem::path>& base) {
    // Created with its parents at 0700, an older folder with wider rights tightened, a symbolic
    // link anywhere on the way refused; the file is written inside the folder so opened.
    SecureQueueFiles::openSecureDirectory(RemoteCommand::directory(base)).writeAtomically(fileName, content);
}

}  // namespace

std::filesystem::path RemoteCommand::directory(const std::optional<std::filesystem::path>& base) {
    return (base ? *base : UserFolders::vantleSupport()) / "commands";
}

void RemoteCommand::post(const std::optional<std::filesystem::path>& base) const { writeCommand(rawValue(), viewOf("1"), base); }

void RemoteCommand::postPair(std::string_view project, const std::optional<std::filesystem::path>& base) {
    writeCommand(RemoteCommand(Case::pair).rawValue(), viewOf(project), base);
}

void RemoteCommand::postLocalUpdate(const LocalPrivateUpdateRequest& request, const std::optional<std::filesystem::path>& base) {
    request.validate();
    writeCommand(RemoteCommand(Case::localUpdate).rawValue(), BridgeJSON::encode(request.bridgeJSON()), base);
}

}  // namespace vantle
