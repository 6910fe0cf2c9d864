#pragma once

// The bounded log of the authorization receipts the authorize lane issues: one sorted compact
// JSON line per receipt in authorization-receipts.jsonl, in the folder "InfrastructureControl/v1"
// of the user's protected state folder (ProtectedFolder.h; folder 0700, file 0600), oldest first.
// A receipt is the evidence that a signer authorization was issued, so the log never lies where
// the person's other programs (agents among them) can rewrite, drop or forge its lines: only the
// app's authorize lane appends to it. A log an older version left in the home
// (legacyHomeDirectory) is moved in once at the app's start and never read again.
//
// Each append checks that the receipt is value-free, appends its line and then rewrites the file
// to the newest `limit` receipts, so after a successful append the file holds at most `limit`
// lines that all decode. Append and rewrite run under the store's lock
// (.authorization-receipts.lock beside the log), so that a line another process appends between
// this one's read and its rewrite is not lost. A process killed part way leaves at worst a torn
// last line, which readers skip, the next append ends before writing its own line, and the next
// rewrite drops.

#include "VantleInfrastructureProtocol/InfrastructureControlAuthorization.h"

#include "VantlePlatform/Base/Bytes.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace vantle {

class InfrastructureControlAuthorizationReceiptStore {
public:
    static constexpr std::int64_t defaultLimit = 500;
    // decision INF-11
    static constexpr std::string_view defaultFolder = "InfrastructureControl/v1";
    static constexpr std::string_view fileName = "authorization-receipts.jsonl";
    static constexpr std::string_view lockFileName = ".authorization-receipts.lock";

    // The log in a folder of the protected state folder (tests name their own). Checks nothing and
    // touches nothing on disk; the limit is tested on every append.
    explicit InfrastructureControlAuthorizationReceiptStore(std::filesystem::path protectedFolder = std::filesystem::path(defaultFolder),
                                                            std::int64_t limit = defaultLimit);

    // Where older versions kept the log: <Application Support>/Vantle/InfrastructureControl/v1.
    // Read only by the one-time move at the app's start.
    static std::filesystem::path legacyHomeDirectory();
    // Whether the bytes are a receipt log: at most its bound, every whole line a receipt that
    // passes the append's value-free checks (a last line a crash cut short passed over). For the
    // one-time move.
    static bool decodesAsReceiptLog(ByteView bytes);

    // <state root>/<uid>/<folder> and the log in it: for reports and tests; never opened by these
    // paths.
    std::filesystem::path directoryPath() const;
    std::filesystem::path filePath() const { return directoryPath() / fileName; }
    std::int64_t limit() const noexcept { return limit_; }

    // Throws InfrastructureControlError::invalid "Infrastructure authorization receipt limit must
    // be positive" for a limit below 1, the value-free check's refusal for a receipt that names a
    // value-shaped member or whose caller text is shaped like a credential value (nothing is
    // written then), the protected folder's refusals (ProtectedStateError when the system is not
    // installed with its protected state, ProtectedFolderError for a folder or lock it cannot
    // use) and the file system's failures.
    void append(const InfrastructureControlAuthorizationReceipt& receipt) const;

    // Every receipt the file holds, newest first; lines that do not decode are skipped. A missing
    // folder or file gives none and creates nothing. Throws the protected folder's refusals and
    // the file system's failures for an existing file.
    std::vector<InfrastructureControlAuthorizationReceipt> receipts() const;

private:
    std::filesystem::path folder_;
    std::int64_t limit_;
};

}  // namespace vantle
