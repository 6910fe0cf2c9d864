#include "Vantle/Assist/AssistPowerAssertion.h"

#include "VantlePlatform/Session/DesktopBus.h"

#include <cstdio>
#include <utility>

namespace vantle {

AssistPowerAssertion& AssistPowerAssertion::shared() {
    static AssistPowerAssertion* instance =
        new AssistPowerAssertion([] { return LogindInhibitor::inhibit("idle", "Vantle", why, "block"); });
    return *instance;
}

AssistPowerAssertion::AssistPowerAssertion(Inhibit inhibit) : inhibit_(std::move(inhibit)) {}

void AssistPowerAssertion::update(bool hasLiveGrant) {
    std::lock_guard guard(lock_);
    if (hasLiveGrant == descriptor_.isOpen()) return;
    if (!hasLiveGrant) {
        descriptor_.reset();
        return;
    }
    std::variant<FileDescriptor, int> taken = inhibit_();
    if (auto* descriptor = std::get_if<FileDescriptor>(&taken); descriptor && descriptor->isOpen()) {
        descriptor_ = std::move(*descriptor);
        reportedRefusal_.reset();
        return;
    }
    const int status = std::holds_alternative<int>(taken) ? std::get<int>(taken) : -1;
    if (reportedRefusal_ == status) return;
    reportedRefusal_ = status;
    std::fprintf(stderr, "assist: could not keep this computer awake (logind inhibit %d)\n", status);
    std::fflush(stderr);
}

bool AssistPowerAssertion::held() const {
    std::lock_guard guard(lock_);
    return descriptor_.isOpen();
}

}  // namespace vantle
