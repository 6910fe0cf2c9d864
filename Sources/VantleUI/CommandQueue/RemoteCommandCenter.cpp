#include "VantleUI/CommandQueue/RemoteCommandCenter.h"

#include "Vantle/Update/LocalPrivateUpdateReceiptStore.h"
#include "Vantle/Update/UpdateModel.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantleAgentProtocol/LocalPrivateUpdateRequest.h"
#include "VantleAgentProtocol/RemoteCommand.h"
#include "VantlePlatform/PrivateFiles.h"
#include "VantlePlatform/Unicode.h"

#include <QPointer>

#include <exception>
#include <system_error>
#include <vector>

namespace vantle {

namespace {

constexpr std::string_view defaultPairProject = "harrowby";
constexpr std::string_view whiteSpace = " \t\n\r\v\f";

std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(whiteSpace);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(whiteSpace);
    return std::string(text.substr(first, last - first + 1));
}

// The file's text without surrounding white space; nothing when it cannot be read or is not UTF-8.
std::optional<std::string> bodyOf(const std::filesystem::path& file) {
    try {
        Bytes bytes = PrivateFiles::read(file, RemoteCommandCenter::maximumCommandBytes);
        std::string text(bytes.begin(), bytes.end());
        if (!Unicode::isValidUTF8(text)) return std::nullopt;
        return trimmed(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

RemoteCommandCenter::RemoteCommandCenter(std::optional<std::filesystem::path> base, QObject* parent)
    : QObject(parent), base_(std::move(base)) {
    timer_.setInterval(pollInterval);
    connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
}

void RemoteCommandCenter::start() {
    if (timer_.isActive()) return;
    try {
        PrivateFiles::ensureDirectory(RemoteCommand::directory(base_));
    } catch (const std::exception&) {
        // The tool creates the folder too; a pass over a missing folder finds nothing.
    }
    timer_.start();
}

void RemoteCommandCenter::poll() {
    if (handling_) return;
    const std::filesystem::path folder = RemoteCommand::directory(base_);
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    if (error) return;

    for (const std::filesystem::path& entry : entries) {
        std::optional<std::string> body = bodyOf(entry);
        try {
            PrivateFiles::remove(entry);
        } catch (const std::exception&) {
            // A file that cannot be removed (a folder in its place) is left; it names no command.
        }
        std::optional<RemoteCommand> command = RemoteCommand::fromRawValue(entry.filename().string());
        if (!command) continue;
        if (handle(*command, body)) return;
    }
}

bool RemoteCommandCenter::handle(RemoteCommand command, const std::optional<std::string>& body) {
    switch (command.kind()) {
    case RemoteCommand::Case::update:
        handleUpdate();
        return true;
    case RemoteCommand::Case::localUpdate:
        handleLocalUpdate(body);
        return true;
    case RemoteCommand::Case::showSetup:
        if (presentAssistSetup) presentAssistSetup();
        return false;
    case RemoteCommand::Case::openRecovery:
        if (presentRecoveryWindow) presentRecoveryWindow();
        return false;
    case RemoteCommand::Case::pair: {
        std::string project = body.value_or("");
        if (project.empty() || project == "1") project = defaultPairProject;
        if (auto model = vaultModel.lock()) model->presentCustodyPairingCeremony(project, true);
        return false;
    }
    }
    return false;
}

void RemoteCommandCenter::handleUpdate() {
    std::shared_ptr<UpdateModel> model = updateModel.lock();
    if (!model) return;
    handling_ = true;
    QPointer<RemoteCommandCenter> self(this);
    std::weak_ptr<UpdateModel> weakModel = model;
    auto finished = [self] {
        if (self) self->handling_ = false;
    };
    model->check([weakModel, finished] {
        auto current = weakModel.lock();
        if (current && current->hasUpgrade()) {
            current->installUpdate(finished);
        } else {
            finished();
        }
    });
}

void RemoteCommandCenter::handleLocalUpdate(const std::optional<std::string>& body) {
    std::shared_ptr<UpdateModel> model = updateModel.lock();
    handling_ = true;
    std::optional<LocalPrivateUpdateRequest> request;
    if (body) {
        try {
            request = LocalPrivateUpdateRequest::decodeStrict(viewOf(*body));
        } catch (const std::exception&) {
        }
    }
    if (!request) {
        if (model) model->setStatusMessage("Update rejected: malformed local request.");
    } else if (model) {
        LocalPrivateUpdateReceipt receipt = model->handleLocalPrivateUpdate(*request);
        try {
            LocalPrivateUpdateReceiptStore{base_, 100}.write(receipt);
        } catch (const std::exception&) {
            model->setStatusMessage("Update failed: local receipt could not be stored.");
        }
    }
    handling_ = false;
}

}  // namespace vantle
