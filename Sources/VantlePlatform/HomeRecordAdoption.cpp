#include "VantlePlatform/HomeRecordAdoption.h"

#include "VantlePlatform/FileDescriptor.h"

#include <exception>
#include <optional>

namespace vantle::HomeRecordAdoption {

std::string markName(std::string_view name) { return "." + std::string(name) + ".adopted"; }

namespace {

// The home file's bytes when it is a record this user's app could have written; nothing for a
// missing file, a link, another owner, a file open to others, one too large, or any read failure.
std::optional<Bytes> homeRecordBytes(const HomeFolder& from, std::string_view name, std::size_t maximumBytes) {
    try {
        return from.readOwnPrivateIfExists(name, maximumBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string adoptionLockName(std::string_view name) { return "." + std::string(name) + ".adopting.lock"; }

bool acceptedByStore(const std::function<bool(ByteView)>& decodes, const Bytes& bytes) {
    try {
        return decodes(ByteView(bytes));
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool adoptOnce(const HomeFolder& from, std::string_view name, const ProtectedFolder& to, const std::function<bool(ByteView)>& decodes,
               std::size_t maximumBytes) {
    const std::string mark = markName(name);
    if (to.entry(mark)) return false;
    // Two processes of the app may start at once; the second must find the mark, not adopt again
    // over what the first one's stores have written since.
    const FileDescriptor held = to.lockFile(adoptionLockName(name));
    if (to.entry(mark)) return false;

    bool adopted = false;
    if (!to.entry(name)) {
        if (std::optional<Bytes> bytes = homeRecordBytes(from, name, maximumBytes); bytes && acceptedByStore(decodes, *bytes)) {
            to.writeAtomically(name, ByteView(*bytes));
            adopted = true;
        }
    }
    to.writeAtomically(mark, ByteView());
    if (adopted) {
        try {
            (void)from.remove(name);
        } catch (const std::exception&) {
            // The mark is written: the home file is never read again, whatever stays there.
        }
    }
    return adopted;
}

bool markWithoutRecord(const ProtectedFolder& to, std::string_view name) {
    const std::string mark = markName(name);
    if (to.entry(mark)) return false;
    const FileDescriptor held = to.lockFile(adoptionLockName(name));
    if (to.entry(mark)) return false;
    to.writeAtomically(mark, ByteView());
    return true;
}

}  // namespace vantle::HomeRecordAdoption
