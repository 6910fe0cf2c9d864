#pragma once

// What the join view shows for the state of its model, decided without pixels: which screen
// (success once joined, entry while there is no ticket, the confirmation otherwise) and every
// text on it. The static texts have a Spanish form; the ticket's texts and errors are shown as
// they come.

#include "Vantle/Groups/JoinGroupModel.h"
#include "Vantle/VaultModel/Lang.h"

#include <optional>
#include <string>
#include <vector>

namespace vantle {

struct JoinGroupScreen {
    enum class Kind { entry, confirmation, success };

    Kind kind = Kind::entry;
    std::string title;
    std::string detail;
    // On the confirmation and success screens: what joining does not prove, and what does.
    std::optional<std::string> trustNote;
    std::optional<std::string> error;  // shown in red under the detail or the code field
    std::string primaryAction;         // "Look up", the ticket's action, or "Set up access"
    bool primaryEnabled = false;
    bool showsBack = false;  // the confirmation's "Back", always enabled
    bool showsProgress = false;

    static JoinGroupScreen of(const JoinGroupModel& model, Lang lang);

    // The static texts of the view.
    static std::string connectTitle(Lang lang);
    static std::string codePrompt(Lang lang);
    static std::string lookUp(Lang lang);
    static std::string back(Lang lang);
    static std::string setUpAccess(Lang lang);
    // The code field's accessible name, which a screen reader speaks for it.
    static std::string codeFieldName(Lang lang);
    // The invite, the ticket and the join travel through the relay, which nothing here
    // authenticates; only the six words compared in Confirm devices tie this machine to the
    // inviter's. `inviter` is the ticket's creator.
    static std::string trustNoteText(const std::string& inviter, Lang lang);
    // On the success screen, before the trust note: the six words of the join once they are in,
    // or that they are still to come.
    static std::string wordsText(const std::string& inviter, const std::vector<std::string>& words, Lang lang);
    static constexpr const char* codePlaceholder = "000000";
};

}  // namespace vantle
