#include "Vantle/Projects/ProjectKeysLaneSupport.h"

#include "Vantle/Operator/OperatorLaneOutput.h"
#include "VantleAgentProtocol/ProjectKeyText.h"
#include "VantlePlatform/FileDescriptor.h"
#include "VantlePlatform/ProcessAncestry.h"
#include "VantlePlatform/ProcessIdentity.h"
#include "VantlePlatform/ProtectedPipeWrite.h"
#include "VantlePlatform/SystemError.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace vantle::ProjectKeysLaneSupport {

namespace {

constexpr int callerHops = 4;
constexpr std::string_view toolName = "vantle";

bool isOwnProcess(const std::string& name) { return name == "Vantle" || name == "vantle"; }

[[noreturn]] void sourceFailure(std::string message) {
    throw ProjectKeyIngestSourceError(ProjectKeyIngestSourceError::Case::sourceRead, std::move(message));
}

}  // namespace

std::string callerName() {
    pid_t pid = ProcessIdentity::currentProcess();
    for (int hop = 0; hop < callerHops; ++hop) {
        std::optional<pid_t> parent = ProcessAncestry::parentOf(pid);
        if (!parent || *parent <= 0) break;
        pid = *parent;
        std::optional<std::string> name = ProcessAncestry::nameOf(pid);
        if (!name || name->empty()) break;
        if (!isOwnProcess(*name)) return *name;
    }
    return std::string(toolName);
}

std::optional<SecretBytes> readStandardInput(std::size_t limit) {
    Bytes bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = Descriptors::readSome(standardInputDescriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            wipeBytes(bytes);
            wipeBytes(buffer, sizeof buffer);
            throw SystemError(error, "read", "standard input");
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
        if (bytes.size() > limit) {
            wipeBytes(bytes);
            wipeBytes(buffer, sizeof buffer);
            return std::nullopt;
        }
    }
    wipeBytes(buffer, sizeof buffer);
    return SecretBytes::adopt(bytes);
}

SecretBytes readIngestSource(const ProjectKeyIngestSource& source) {
    if (source.kind == ProjectKeyIngestSource::Case::standardInput) {
        std::optional<SecretBytes> bytes;
        try {
            bytes = readStandardInput(maximumSourceBytes);
        } catch (const std::exception&) {
            sourceFailure("The ingest source could not be read: standard input");
        }
        if (!bytes) sourceFailure("The ingest source exceeds the size limit: standard input");
        return std::move(*bytes);
    }
    const std::string& path = source.path;
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
        sourceFailure("The ingest source is not a readable file: " + path);
    std::ifstream in(path, std::ios::binary);
    if (!in) sourceFailure("The ingest source could not be read: " + path);
    Bytes bytes;
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > maximumSourceBytes) {
            wipeBytes(bytes);
            wipeBytes(buffer, sizeof buffer);
            sourceFailure("The ingest source exceeds the size limit: " + path);
        }
    }
    const bool failed = in.bad();
    wipeBytes(buffer, sizeof buffer);
    if (failed) {
        wipeBytes(bytes);
        sourceFailure("The ingest source could not be read: " + path);
    }
    return SecretBytes::adopt(bytes);
}

void appendIgnoringFailure(ProjectKeyAuditLog& log, const ProjectKeyAuditEntry& entry) noexcept {
    try {
        log.append(entry);
    } catch (...) {
    }
}

void writeError(std::string_view message, std::size_t maximum) noexcept {
    try {
        const std::string text = maximum == 0 ? std::string(message) : ProjectKeyText::prefix(message, maximum);
        ProtectedPipeWrite::writeResult(OperatorLaneOutput::encodedError(text), standardOutputDescriptor);
    } catch (...) {
    }
}

void writeDocument(Bytes document) noexcept {
    try {
        document.push_back('\n');
        ProtectedPipeWrite::writeResult(document, standardOutputDescriptor);
    } catch (...) {
    }
}

void writeValue(const SecretBytes& value) noexcept {
    try {
        SecretBytes line(value.size() + 1);
        std::copy(value.data(), value.data() + value.size(), line.data());
        line[value.size()] = '\n';
        ProtectedPipeWrite::writeResult(line.exposedView(), standardOutputDescriptor);
    } catch (...) {
    }
}

}  // namespace vantle::ProjectKeysLaneSupport
