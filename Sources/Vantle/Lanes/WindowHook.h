#pragma once

// How the core reaches a window that lives in the windows library, which the executable loads
// only for a run that shows one: the library installs the function that shows the window, and
// the executable installs a loader that loads the library when a lane first asks. The loader is
// taken out before it runs, so it is tried once, whatever it does. One hook per kind of window,
// kept by the core module that asks for it; used on the lane's main thread.

#include "VantlePlatform/Session/SessionEnvironment.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantle {

template <class Function>
class WindowHook {
public:
    using Loader = std::function<void()>;

    void install(Function function) { function_ = std::move(function); }
    void installLoader(Loader loader) { loader_ = std::move(loader); }

    // The installed function, after running the loader when none was installed yet; empty when
    // this run has none.
    const Function& get() {
        if (!function_ && loader_) {
            Loader loader = std::move(loader_);
            loader_ = nullptr;
            loader();
        }
        return function_;
    }

    // Nothing when this run can show the window; else the sentence its lane fails with:
    // `noDisplay` without a graphical session (the library is then never loaded), `noWindow` when
    // the library installs no function.
    std::optional<std::string> unavailableReason(std::string_view noDisplay, std::string_view noWindow) {
        if (!SessionEnvironment::hasDisplay()) return std::string(noDisplay);
        if (!get()) return std::string(noWindow);
        return std::nullopt;
    }

private:
    Function function_;
    Loader loader_;
};

}  // namespace vantle
