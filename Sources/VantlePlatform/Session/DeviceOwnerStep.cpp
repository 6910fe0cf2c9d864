#include "VantlePlatform/Session/DeviceOwnerStep.h"

#include <algorithm>

namespace vantle {

namespace {

thread_local std::shared_ptr<DeviceOwnerStep> currentStep;

}  // namespace

void DeviceOwnerStep::withdraw() noexcept {
    // Under the lock: a hold lets go only once no stop of it runs, so what a stop reaches (a
    // check's own withdrawal, on its thread's stack) is still there.
    std::lock_guard guard(lock_);
    if (withdrawn_) return;
    withdrawn_ = true;
    for (auto& [id, stop] : stops_) {
        try {
            stop();
        } catch (...) {
        }
    }
}

bool DeviceOwnerStep::withdrawn() const noexcept {
    std::lock_guard guard(lock_);
    return withdrawn_;
}

DeviceOwnerStep::Hold DeviceOwnerStep::hold(const std::shared_ptr<DeviceOwnerStep>& step, std::function<void()> stop) {
    if (!step) return Hold();
    std::uint64_t id = 0;
    {
        std::lock_guard guard(step->lock_);
        if (!step->withdrawn_) {
            id = step->nextHold_++;
            step->stops_.emplace_back(id, stop);
        }
    }
    if (id == 0) {
        stop();
        return Hold();
    }
    return Hold(step, id);
}

void DeviceOwnerStep::release(std::uint64_t id) noexcept {
    std::lock_guard guard(lock_);
    std::erase_if(stops_, [id](const auto& entry) { return entry.first == id; });
}

DeviceOwnerStep::Hold::Hold(Hold&& other) noexcept : step_(std::move(other.step_)), id_(other.id_) { other.id_ = 0; }

DeviceOwnerStep::Hold::~Hold() {
    if (step_ && id_ != 0) step_->release(id_);
}

std::shared_ptr<DeviceOwnerStep> DeviceOwnerStep::current() noexcept { return currentStep; }

DeviceOwnerStep::Asking::Asking(std::shared_ptr<DeviceOwnerStep> step) : outer_(std::move(currentStep)) { currentStep = std::move(step); }

DeviceOwnerStep::Asking::~Asking() { currentStep = std::move(outer_); }

}  // namespace vantle
