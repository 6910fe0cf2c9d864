#pragma once

// The window side of the group pair lane. The lane runs in a process of its own, without the
// menu-bar app, and the core knows no toolkit: the executable's windows library installs a maker
// here (as LaneDeviceOwner gets its password dialog), and the lane asks for it once, on its main
// thread, only when a display is there.

#include "Vantle/Groups/CustodyPairingCeremonyModel.h"
#include "VantlePlatform/Process/MainExecutor.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantle {

// One lane run's application object, event loop and ceremony window. Main thread only.
class GroupPairWindowHost {
public:
    virtual ~GroupPairWindowHost() = default;
    // The main queue over this host's event loop (also installed as the process's).
    virtual std::shared_ptr<MainExecutor> executor() = 0;
    // Makes the ceremony window for the model; `onClose` is the window's one close notification.
    virtual void open(std::shared_ptr<CustodyPairingCeremonyModel> model, std::function<void()> onClose) = 0;
    // Brings the window forward again; may be called on a window already shown.
    virtual void show() = 0;
    // Ends the window without its close notification and without dismissing the model.
    virtual void closeSilently() = 0;
    // Runs the event loop until stop().
    virtual void runUntilStopped() = 0;
    virtual void stop() = 0;
};

namespace GroupPairWindow {

using Maker = std::function<std::unique_ptr<GroupPairWindowHost>()>;
void installMaker(Maker maker);

// Installs the maker when the lane first needs it (the windows library is loaded only then);
// tried at most once.
using Loader = std::function<void()>;
void installLoader(Loader loader);

// The installed maker, after running the loader when none was installed yet; empty when this
// copy of the app has none.
Maker maker();

// Nothing when this run can show the pairing window; else the sentence the lane fails with (no
// graphical session, or no window in this copy of the app), found before the library is loaded.
std::optional<std::string> unavailableReason();

}  // namespace GroupPairWindow

}  // namespace vantle
