#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// A failure as the person sees it: one complete sentence, and under it, when there is one worth
// showing, the text of the error that caused it.
struct RecoveryFailure {
    std::string sentence;
    std::optional<std::string> cause;

    // A recovery product error keeps its own sentence and has no cause. Any other error becomes
    // the action ("Encrypting that folder") + " could not be completed on this computer.", with the
    // error's text as the cause (none when the error has no text).
    static RecoveryFailure describing(const std::exception& error, std::string_view action);
    // The same for a caught error of any type; one that is not a standard exception has no text.
    static RecoveryFailure describing(const std::exception_ptr& error, std::string_view action);

    friend bool operator==(const RecoveryFailure&, const RecoveryFailure&) = default;
};

}  // namespace vantle
