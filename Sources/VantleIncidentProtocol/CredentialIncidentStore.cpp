#include "VantleIncidentProtocol/CredentialIncidentStore.h"

#include "VantleCredentialProtocol/CredentialError.h"
#include "VantleDocuments/StoreFileLock.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace vantle {

namespace {

// The register only grows; this bounds what one read takes into memory.
constexpr std::size_t registerReadLimit = 64 * 1024 * 1024;
constexpr std::string_view registerLockFileName = ".credential-incidents.lock";

// The line of one event, refused before anything is written when it would span lines.
std::string registerLine(const CredentialIncidentEvent& event) {
    std::string line = BridgeJSON::encodeString(event.toJSON());
    if (line.find('\n') != std::string::npos) throw CredentialError::invalid("An incident event encoded to more than one line");
    line.push_back('\n');
    return line;
}

// The register opened for appending (and reading its last byte) inside its already opened folder: never through a link,
// and only this user's own regular file with one link, so nothing else can be grown by it.
FileDescriptor openRegisterForAppend(const HomeFolder& folder, const std::filesystem::path& registerPath) {
    const std::string name(CredentialIncidentStore::registerFileName);
    FileDescriptor file(::openat(folder.descriptor(), name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.isOpen()) throw SystemError(errno, "open", registerPath.string());
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) throw SystemError(errno, "stat", registerPath.string());
    if (!S_ISREG(status.st_mode) || status.st_uid != ::getuid() || status.st_nlink != 1)
        throw CredentialError::io("The incident register is not this user's own file: " + registerPath.string());
    return file;
}

// A crash mid-write can leave the last line without its line feed; the next line would then be
// glued to it and both lost to readers. The torn piece stays as it is, ended by a line feed.
bool endsTorn(const FileDescriptor& file, const std::filesystem::path& registerPath) {
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) throw SystemError(errno, "stat", registerPath.string());
    if (status.st_size == 0) return false;
    char last = '\n';
    if (::pread(file.get(), &last, 1, status.st_size - 1) != 1) throw SystemError(errno, "read", registerPath.string());
    return last != '\n';
}

void writeWhole(const FileDescriptor& file, std::string_view bytes, const std::filesystem::path& registerPath) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw SystemError(errno, "write", registerPath.string());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

CredentialIncidentStore::CredentialIncidentStore(std::optional<std::filesystem::path> directory)
    : directory_(directory ? std::move(*directory) : defaultDirectoryURL()) {}

std::filesystem::path CredentialIncidentStore::defaultDirectoryURL() { return UserFolders::vantleSupport() / "Incidents" / "v1"; }

std::vector<CredentialIncidentEvent> CredentialIncidentStore::events() const {
    const std::optional<Bytes> bytes = HomeFiles::readIfExists(registerURL(), registerReadLimit);
    if (!bytes) return {};
    std::vector<CredentialIncidentEvent> events;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        try {
            events.push_back(CredentialIncidentEvent::decode(BridgeJSON::decode(line)));
        } catch (const std::exception&) {
            // A torn, broken or rule-breaking line is not an event; it stays in the file.
        }
    }
    return events;
}

std::vector<CredentialIncidentEvent> CredentialIncidentStore::events(std::string_view incidentId) const {
    std::vector<CredentialIncidentEvent> all = events();
    std::erase_if(all, [&](const CredentialIncidentEvent& event) { return event.incidentId != incidentId; });
    return all;
}

std::vector<CredentialIncident> CredentialIncidentStore::incidents() const { return CredentialIncident::foldRegister(events()); }

std::optional<CredentialIncident> CredentialIncidentStore::incident(std::string_view incidentId) const {
    const std::vector<CredentialIncidentEvent> own = events(incidentId);
    if (own.empty()) return std::nullopt;
    return CredentialIncident::fold(own);
}

bool CredentialIncidentStore::exists(std::string_view incidentId) const {
    const std::vector<CredentialIncidentEvent> all = events();
    return std::any_of(all.begin(), all.end(), [&](const CredentialIncidentEvent& event) {
        return event.incidentId == incidentId && event.kind == CredentialIncidentEventKind::opened;
    });
}

void CredentialIncidentStore::append(const CredentialIncidentEvent& event) const { append(std::vector<CredentialIncidentEvent>{event}); }

void CredentialIncidentStore::append(const std::vector<CredentialIncidentEvent>& batch) const {
    if (batch.empty()) return;
    for (const CredentialIncidentEvent& event : batch) event.validate();
    std::string lines;
    for (const CredentialIncidentEvent& event : batch) lines += registerLine(event);

    const HomeFolder folder = HomeFolder::open(directory_, mode_t{0700});
    folder.requirePrivateMode(PrivateFiles::ModePolicy::tighten);
    const std::filesystem::path path = registerURL();
    StoreFileLock::withExclusiveLock(directory_, registerLockFileName, "incident register", [&] {
        const FileDescriptor file = openRegisterForAppend(folder, path);
        if (endsTorn(file, path)) lines.insert(lines.begin(), '\n');
        writeWhole(file, lines, path);
        if (::fsync(file.get()) != 0) throw SystemError(errno, "fsync", path.string());
        if (::fchmod(file.get(), 0600) != 0) throw SystemError(errno, "chmod", path.string());
    });
    // A register made just now must survive a crash as a name, not only as data.
    folder.synchronise();
}

}  // namespace vantle
