/*
 * Lets the core's group pair lane drive a Qt ceremony window through the host interface.
 * Constructing the host prepares the application object and the main executor. The lane then opens
 * and shows the window and blocks in the event loop until stop() ends it.
 */
#include "VantleUI/Prompts/GroupPairLaneWindow.h"

#include "Vantle/Groups/GroupPairWindowHost.h"
#include "VantleUI/Prompts/CustodyPairingCeremonyWindow.h"
#include "VantleUI/Shell/QtMainExecutor.h"
#include "VantleUI/Shell/QtStartup.h"

#include <QApplication>
#include <QPointer>

#include <memory>
#include <utility>

namespace vantle::GroupPairLaneWindow {

namespace {

class Host final : public GroupPairWindowHost {
public:
    Host() {
        // The application object comes first, because the executor delivers its work over that
        // object's event loop.
        QtStartup::ensureLaneApplication();
        executor_ = std::make_shared<QtMainExecutor>();
        MainExecutor::install(executor_);
    }
    ~Host() override {
        if (window_) window_->deleteLater();
    }

    std::shared_ptr<MainExecutor> executor() override { return executor_; }

    void open(std::shared_ptr<CustodyPairingCeremonyModel> model, std::function<void()> onClose) override {
        // The callback is built before window_ is assigned, so it keeps the address of the guarded
        // pointer and reads it only when the window closes. The host must therefore still exist
        // whenever the callback runs.
        QPointer<CustodyPairingCeremonyWindow>* self = &window_;
        window_ = new CustodyPairingCeremonyWindow(std::move(model), [self, onClose = std::move(onClose)] {
            // The window's one close notification: the window goes, then the lane is told.
            if (*self) (*self)->closeProgrammatically();
            onClose();
        });
    }

    void show() override {
        if (window_) window_->showPrompt();
    }

    void closeSilently() override {
        if (window_ && !window_->didFinish())
            window_->closeSilently();
        else if (window_)
            window_->closeProgrammatically();
    }

    void runUntilStopped() override { (void)QApplication::exec(); }

    void stop() override { QApplication::exit(0); }

private:
    std::shared_ptr<QtMainExecutor> executor_;
    QPointer<CustodyPairingCeremonyWindow> window_;
};

}  // namespace

void install() {
    GroupPairWindow::installMaker([]() -> std::unique_ptr<GroupPairWindowHost> { return std::make_unique<Host>(); });
}

}  // namespace vantle::GroupPairLaneWindow
