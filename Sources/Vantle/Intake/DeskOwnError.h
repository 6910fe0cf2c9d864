#pragma once

// The error a desk set on its host, told apart from what other jobs set there: the host holds one
// error for the whole window, and a desk's prompt shows only its own.

#include "Vantle/Intake/DeskHost.h"

#include <optional>
#include <string>

namespace vantle {

class DeskOwnError {
public:
    // The host's error while it is the one this desk set last; none otherwise.
    const std::optional<std::string>& shown(const DeskHost& host) const;
    // Dismisses the host's error when it is this desk's, and forgets it.
    void dismiss(DeskHost& host);
    // Sets the host's error as this desk's own.
    void fail(DeskHost& host, std::string message);
    // A new job of the desk: its earlier error is no longer its own.
    void forget() noexcept { own_.reset(); }

private:
    std::optional<std::string> own_;
};

}  // namespace vantle
