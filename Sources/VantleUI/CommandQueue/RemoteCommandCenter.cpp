#include "VantleUI/CommandQueue/RemoteCommandCenter.h"

#include "Vantle/Update/LocalPrivateUpdateReceiptStore.h"
#include "Vantle/Update/UpdateModel.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantleAgentProtocol/LocalPrivateUpdateRequest.h"
#include "VantleAgentProtocol/RemoteCommand.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Text/Unicode.h"

#include <QPointer>

#include <exception>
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

// The file's text without surrounding white space; nothing when it cannot be read (a link, a
// folder, too large) or is not UTF-8.
std::optional<std::string> bodyOf(const HomeFolder& folder, std::string_view name) {
    try {
        Bytes bytes = folder.read(name, RemoteCommandCenter::maximumCommandBytes);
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
    if (started_) return;
    started_ = true;
    try {
        HomeFolder::open(RemoteCommand::directory(base_), PrivateFiles::directoryMode)
            .requirePrivateMode(PrivateFiles::ModePolicy::tighten);
    } catch (const std::exception&) {
        // The tool creates the folder too; a pass over a missing folder finds nothing.
    }
    auto watch = std::make_unique<FolderWatch>();
    if (watchFolder && watch->add(RemoteCommand::directory(base_))) {
        QPointer<RemoteCommandCenter> self(this);
        watch->setObserver([self, pending = changePending_] {
            if (pending->exchange(true)) return;
            // Queued to the main thread; a center gone by then receives nothing.
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self) self->changed();
                },
                Qt::QueuedConnection);
        });
        watch_ = std::move(watch);
        // What was left before the watch began is looked at once.
        return passSoon();
    }
    startPasses();
}

void RemoteCommandCenter::startPasses() {
    if (passesStarted_) return;
    passesStarted_ = true;
    if (!schedule) return timer_.start();
    scheduleNextPoll();
}

void RemoteCommandCenter::changed() {
    changePending_->store(false);
    poll();
    // A folder no longer watched (removed, replaced) is polled from now on.
    if (!isWatching()) startPasses();
}

void RemoteCommandCenter::passSoon() {
    QPointer<RemoteCommandCenter> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->poll();
    });
}

void RemoteCommandCenter::scheduleNextPoll() {
    QPointer<RemoteCommandCenter> self(this);
    // The next pass is set before this one runs, so a window a command opens holds up no pass.
    schedule(pollInterval, pollLead, [self] {
        if (!self) return;
        self->scheduleNextPoll();
        self->poll();
    });
}

void RemoteCommandCenter::poll() {
    if (handling_) return;
    // Opened from the home without following a link: a commands folder replaced by a link (into
    // the item store, say) is refused whole, and nothing behind it is read or removed.
    std::optional<HomeFolder> folder;
    std::vector<std::string> names;
    try {
        folder = HomeFolder::openIfExists(RemoteCommand::directory(base_));
        if (!folder) return;
        names = folder->names();
    } catch (const std::exception&) {
        return;
    }
    // Only the tool's command files are ever removed; anything else in the folder is not ours.
    folder->setOwnNames([](std::string_view name) { return RemoteCommand::fromRawValue(name).has_value(); });

    for (const std::string& name : names) {
        std::optional<RemoteCommand> command = RemoteCommand::fromRawValue(name);
        if (!command) continue;
        std::optional<std::string> body = bodyOf(*folder, name);
        try {
            folder->remove(name);
        } catch (const std::exception&) {
            // A folder in a command's place is left; it is not a command.
            continue;
        }
        if (handle(*command, body)) {
            // The files after an update command wait for the next pass; with no timer, one
            // comes once the update has finished.
            if (watch_ && !handling_) passSoon();
            return;
        }
    }
}

bool RemoteCommandCenter::handle(RemoteCommand command, const std::optional<std::string>& body) {
    switch (command.kind()) {
    case RemoteCommand::Case::update: handleUpdate(); return true;
    case RemoteCommand::Case::localUpdate: handleLocalUpdate(body); return true;
    case RemoteCommand::Case::showSetup:
        if (presentAssistSetup) presentAssistSetup();
        return false;
    case RemoteCommand::Case::openRecovery:
        if (presentRecoveryWindow) presentRecoveryWindow();
        return false;
    case RemoteCommand::Case::reopen:
        if (reopen) reopen();
        return false;
    case RemoteCommand::Case::pair: {
        std::string project = body.value_or("");
        if (project.empty() || project == "1") project = defaultPairProject;
        if (auto model = vaultModel.lock()) model->custodyPairingDesk()->present(project, true);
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
    // The person asked for this one: a server that does not answer is said in the menu.
    model->reportTheNextUnansweredCheck();
    auto finished = [self] {
        if (!self) return;
        self->handling_ = false;
        if (self->watch_) self->passSoon();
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
