#pragma once

// Commands that the command-line tool leaves for the running app: one small file per command
// in a private folder the app polls. A newer command of a kind replaces one still waiting.

#include "VantleAgentProtocol/LocalPrivateUpdateRequest.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

class RemoteCommand {
public:
    // reopen: a second start of the app asks the running one to show itself; it carries nothing
    // and can make the app do nothing but bring its own window (or menu) forward.
    enum class Case { update, localUpdate, showSetup, openRecovery, pair, reopen };
    friend constexpr auto enumNames(Case) {
        return std::to_array<EnumName<Case>>({
            {Case::update, "update"},
            {Case::localUpdate, "local-update"},
            {Case::showSetup, "show-setup"},
            {Case::openRecovery, "open-recovery"},
            {Case::pair, "pair"},
            {Case::reopen, "reopen"},
        });
    }
    static constexpr std::array<Case, 6> allCases = {Case::update,       Case::localUpdate, Case::showSetup,
                                                     Case::openRecovery, Case::pair,        Case::reopen};

    constexpr RemoteCommand(Case c) noexcept : case_(c) {}
    Case kind() const noexcept { return case_; }
    // The file name: "update", "local-update", "show-setup", "open-recovery", "pair", "reopen".
    std::string_view rawValue() const noexcept { return vantle::rawValue(case_); }
    static std::optional<RemoteCommand> fromRawValue(std::string_view raw) noexcept {
        if (const auto c = vantle::fromRawValue<Case>(raw)) return RemoteCommand(*c);
        return std::nullopt;
    }

    // base (default: the system's data folder) + "commands". Not created.
    static std::filesystem::path directory(const std::optional<std::filesystem::path>& base = std::nullopt);

    // Secures the commands folder (created with missing parents, 0700, no symbolic link) and
    // writes the single byte "1" to the command's file atomically. Throws SystemError or
    // AgentBridgeError.
    void post(const std::optional<std::filesystem::path>& base = std::nullopt) const;
    // As post, with the project text's UTF-8 bytes in "pair".
    static void postPair(std::string_view project, const std::optional<std::filesystem::path>& base = std::nullopt);
    // Validates the request first (nothing is touched on a refusal), secures the folder, writes
    // the encoded request to "local-update" atomically.
    static void postLocalUpdate(const LocalPrivateUpdateRequest& request, const std::optional<std::filesystem::path>& base = std::nullopt);

    friend bool operator==(RemoteCommand, RemoteCommand) = default;

private:
    Case case_;
};

}  // namespace vantle
