#pragma once

// Where the user's folders are. The home comes from the user database (getpwuid of the real
// user), never from $HOME, which any caller can set. The test build replaces it with the
// VANTLE_TEST_HOME override (TestHooks.h).

#include "VantlePlatform/Base/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace vantle {

enum class UserFoldersErrorCase { noHome };

class UserFoldersError : public CaseError<UserFoldersErrorCase> {
public:
    explicit UserFoldersError(Case c);  // "The user's home folder could not be found"
};

// The current user's entry in the user database, as the system records it (no test override).
struct UserAccount {
    std::string loginName;
    std::string homeDirectory;
    std::string shell;  // empty when the account names none
    uid_t uid = 0;
};

namespace UserFolders {

// The entry of the real user id; nothing when it cannot be looked up.
std::optional<UserAccount> currentAccount();

// The home folder, or nothing when the user database has no absolute home for this user.
std::optional<std::filesystem::path> homeIfKnown();
// The home folder; throws UserFoldersError when there is none.
std::filesystem::path home();
// The user's application-support folder, home + ".local/share". Other products' folders
// (the earlier name's "Quillmark" among them) live here too.
std::filesystem::path applicationSupport();
// The system's own data folder inside it: home + ".local/share/Vantle".
std::filesystem::path vantleSupport();
// The system's configuration folder: home + ".config/Vantle" (user defaults live here).
std::filesystem::path configFolder();

}  // namespace UserFolders

}  // namespace vantle
