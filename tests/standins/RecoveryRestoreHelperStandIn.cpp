// Plays the recovery helper of a personal restore over the real recovery channel on its standard
// input and output, as the restore lane's tests need it. VANTLE_STANDIN_ENDING says how the run
// goes:
//   restore  the restored records (from VANTLE_STANDIN_RECORDS: lines "<source id> <value>") and a
//            fresh device key, then the closing "restored" once the app answered "restored";
//   cancel   the person closes the helper: "cancelled" and the end;
//   hang     the helper waits, after the handshake, until it is ended.

#include "VantleRecoveryProtocol/RecoveryDeviceIdentity.h"
#include "VantleRecoveryChannel/RecoveryProcessChannel.h"
#include "VantleRecoveryProtocol/RecoveryVault.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main() {
    using namespace vantle;
    const char* ending = std::getenv("VANTLE_STANDIN_ENDING");
    const std::string how = ending != nullptr ? ending : "restore";
    try {
        RecoveryProcessPipe pipe(0, 1);
        RecoveryProcessChannel channel = RecoveryProcessChannel::openAsHelper(pipe);
        if (how == "cancel") {
            channel.send(RecoveryProcessCompletionPayload{RecoveryProcessCompletionResult::cancelled});
            return 0;
        }
        if (how == "hang") {
            for (;;) ::pause();
        }
        std::vector<RecoveryVaultRestoredRecord> records;
        const char* listing = std::getenv("VANTLE_STANDIN_RECORDS");
        std::ifstream lines(listing != nullptr ? listing : "");
        for (std::string sourceId, value; lines >> sourceId >> value;) {
            RecoveryVaultRestoredRecord record;
            record.sourceId = sourceId;
            record.recordId = RecoveryVaultCrypto::recordId("vault_0123456789abcdef0123456789abcdef", sourceId);
            record.classification = RecoveryClassification::rewrapOnRestore;
            record.value = SecretBytes(ByteView(bytesOf(value)));
            records.push_back(std::move(record));
        }
        std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.sourceId < b.sourceId; });
        const RecoveryDeviceIdentity fresh;
        channel.send(RecoveryProcessRestorePayload::make(std::move(records), fresh.rawPrivateKey().clone()));
        const RecoveryProcessCompletionPayload answer = channel.receive<RecoveryProcessCompletionPayload>();
        if (answer.result == RecoveryProcessCompletionResult::restored)
            channel.send(RecoveryProcessCompletionPayload{RecoveryProcessCompletionResult::restored});
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "recovery helper stand-in: " << error.what() << "\n";
        return 78;
    }
}
