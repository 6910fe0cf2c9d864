#include "Vantle/Assist/AssistRendezvousHost.h"

#include "VantlePlatform/Files/InstallSettings.h"

#include <algorithm>

namespace vantle::AssistRendezvousHost {

namespace {

constexpr std::string_view howToSetConnector =
    "Install Vantle again with the connector's host name to set it: sudo make install ASSIST_RENDEZVOUS_HOST=<host>, then approve again.";

struct ConnectorReading {
    std::optional<std::string> host;
    std::string problem;
};

ConnectorReading readConnectorSetting() {
    std::optional<std::string> setting;
    try {
        setting = InstallSettings::read(InstallSettings::assistRendezvousHost);
    } catch (const InstallSettingError& refused) {
        return {std::nullopt, std::string(refused.what()) + " " + std::string(howToSetConnector)};
    }
    if (!setting) return {std::nullopt, std::string(missingMessage)};
    if (!isAcceptable(*setting)) {
        return {std::nullopt, InstallSettings::file(InstallSettings::assistRendezvousHost).string() +
                                  " is not used: it does not hold a host name. " + std::string(howToSetConnector)};
    }
    return {std::move(setting), {}};
}

}  // namespace

bool isAcceptable(std::string_view host) noexcept {
    if (host.empty() || host.size() > 253 || host.front() == '-') return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

std::optional<std::string> configured() { return readConnectorSetting().host; }

std::string unavailableSentence() { return readConnectorSetting().problem; }

}  // namespace vantle::AssistRendezvousHost
