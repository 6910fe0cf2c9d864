#include "VantlePlatform/Session/LoginItem.h"

#include "VantlePlatform/Files/HomeFolder.h"

#include <exception>

namespace vantle {

namespace {

constexpr std::size_t maximumEntryBytes = 64 * 1024;

std::string sentence(LoginItemError::Case c, const std::string& reason) {
    const char* base =
        c == LoginItemError::Case::couldNotWrite ? "The login item could not be written" : "The login item could not be removed";
    return std::string(base) + ": " + reason;
}

// A desktop entry's Exec value is split by its own quoting rules: the path goes in double quotes,
// so no path can add arguments. Inside them '"', '`', '$' and '\\' take a backslash, which the
// entry's own string escaping doubles again, and '%' (a field code) is doubled.
std::string quotedExec(const std::string& executable) {
    std::string out = "\"";
    for (char c : executable) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw LoginItemError(LoginItemError::Case::couldNotWrite, "the app's path holds a control character");
        if (c == '"' || c == '`' || c == '$') {
            out += "\\\\";
            out += c;
        } else if (c == '\\') {
            out += "\\\\\\\\";
        } else if (c == '%') {
            out += "%%";
        } else {
            out += c;
        }
    }
    out += "\"";
    return out;
}

}  // namespace

LoginItemError::LoginItemError(Case c, const std::string& reason) : CaseError(c, sentence(c, reason)) {}

namespace LoginItem {

std::filesystem::path entryPath(const std::filesystem::path& home) { return home / ".config" / "autostart" / "vantle.desktop"; }

std::string entryText(const std::string& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vantle\n"
           "Exec=" +
           quotedExec(executable) +
           "\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool isRegistered(const std::filesystem::path& entry, const std::string& executable) {
    try {
        const auto bytes = HomeFiles::readIfExists(entry, maximumEntryBytes);
        if (!bytes) return false;
        return std::string(bytes->begin(), bytes->end()) == entryText(executable);
    } catch (const std::exception&) {
        return false;
    }
}

void registerItem(const std::filesystem::path& entry, const std::string& executable) {
    try {
        // ~/.config/autostart reached from the home without following a link; the entry written
        // inside that folder.
        const std::string text = entryText(executable);
        HomeFolder::open(entry.parent_path(), PrivateFiles::directoryMode)
            .writeAtomically(entry.filename().string(), ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0644);
    } catch (const LoginItemError&) {
        throw;
    } catch (const std::exception& error) {
        throw LoginItemError(LoginItemError::Case::couldNotWrite, error.what());
    }
}

void unregisterItem(const std::filesystem::path& entry) {
    try {
        auto folder = HomeFolder::openIfExists(entry.parent_path());
        if (!folder) return;
        // The autostart folder holds other programs' entries: only this one's is removed.
        const std::string name = entry.filename().string();
        folder->setOwnNames([&name](std::string_view candidate) { return candidate == name; });
        if (folder->remove(name)) folder->synchronise();
    } catch (const std::exception& error) {
        throw LoginItemError(LoginItemError::Case::couldNotRemove, error.what());
    }
}

}  // namespace LoginItem

}  // namespace vantle
