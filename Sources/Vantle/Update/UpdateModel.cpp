#include "Vantle/Update/UpdateModel.h"

#include "VantleUpdateProtocol/ReleaseTrust.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace vantle {

namespace {

constexpr std::string_view manifestRejectedMessage = "The local update manifest was malformed or did not satisfy the release authority.";

std::vector<std::uint64_t> numericParts(std::string_view version) {
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    while (start <= version.size()) {
        std::size_t end = version.find('.', start);
        if (end == std::string_view::npos) end = version.size();
        std::string_view part = version.substr(start, end - start);
        std::uint64_t value = 0;
        auto [rest, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (error != std::errc() || rest != part.data() + part.size()) value = 0;
        parts.push_back(value);
        start = end + 1;
    }
    return parts;
}

// Characters of UTF-8 text: every byte that does not continue a sequence.
std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char byte : text)
        if ((byte & 0xC0) != 0x80) ++count;
    return count;
}

std::string firstCharacters(std::string_view text, std::size_t wanted) {
    std::size_t seen = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if ((static_cast<unsigned char>(text[index]) & 0xC0) != 0x80) {
            if (seen == wanted) return std::string(text.substr(0, index));
            ++seen;
        }
    }
    return std::string(text);
}

}  // namespace

std::string UpdateModel::currentVersion() { return VANTLE_VERSION_STRING; }

bool UpdateModel::isUpgrade(std::string_view from, std::string_view to) {
    std::vector<std::uint64_t> current = numericParts(from);
    std::vector<std::uint64_t> candidate = numericParts(to);
    const std::size_t length = std::max(current.size(), candidate.size());
    current.resize(length, 0);
    candidate.resize(length, 0);
    return candidate > current;
}

std::optional<std::string> UpdateModel::compactTrayStatus(const std::optional<std::string>& message) {
    if (!message) return std::nullopt;
    const std::string& text = *message;
    if (text.starts_with("Downloading update")) return "Downloading update…";
    if (text.starts_with("Installing")) return "Installing update…";
    if (text.starts_with("Update rejected")) return "Update rejected";
    if (text.starts_with("Update failed")) return "Update failed";
    if (characterCount(text) <= 32) return text;
    return firstCharacters(text, 31) + "…";
}

void UpdateModel::check(std::function<void()> done) {
    if (done) done();
}

void UpdateModel::installUpdate(std::function<void()> done) {
    if (done) done();
}

std::optional<P256PublicKey> UpdateModel::releaseKey() const { return ReleaseTrust::builtInKey(); }

LocalPrivateUpdateReceipt UpdateModel::handleLocalPrivateUpdate(const LocalPrivateUpdateRequest& request) {
    const auto refused = [&](std::string_view message) {
        return LocalPrivateUpdateReceipt(request.requestId, request.mode, LocalPrivateUpdateReceipt::Result::refused, std::nullopt,
                                         std::nullopt, message);
    };
    try {
        request.validate();
    } catch (const Error& error) {
        return refused(error.what());
    }
    // Without a release key no manifest can satisfy the release authority.
    if (!releaseKey()) return refused(manifestRejectedMessage);
    return refused("This copy of Vantle cannot install local updates yet.");
}

void UpdateModel::setStatusMessage(std::optional<std::string> message) {
    if (statusMessage_ == message) return;
    statusMessage_ = std::move(message);
    publish();
}

bool UpdateModel::hasUpgrade() const { return latest_ && isUpgrade(currentVersion(), latest_->version); }

void UpdateModel::setLatest(std::optional<AppRelease> release) {
    if (latest_ == release) return;
    latest_ = std::move(release);
    publish();
}

void UpdateModel::setInstalling(bool installing) {
    if (isInstalling_ == installing) return;
    isInstalling_ = installing;
    publish();
}

void UpdateModel::publish() const {
    if (observer_) observer_();
}

}  // namespace vantle
