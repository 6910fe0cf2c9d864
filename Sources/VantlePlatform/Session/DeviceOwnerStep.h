#pragma once

// The step a device-owner check is asked for, shared by whoever holds the step (a prompt, a
// lane's run) and the checks asked for it. The step's holder withdraws it when the step is
// cancelled, expires or ends; a check in flight for it then stops at once (polkit is told, and
// tells the desktop's agent to stop asking; its reason window and the fallback's password window
// close) and ends as cancelled, and a check asked for it later ends so before it asks anyone. A
// check learns its step from the thread that asks (Asking), so that every holder of a check, of
// whatever interface, is reached without passing the step through each call.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vantle {

class DeviceOwnerStep {
public:
    // From any thread, any number of times: the first one stops what each hold asks.
    void withdraw() noexcept;
    bool withdrawn() const noexcept;

    // What a check asks while it waits: `stop` runs on the withdrawing thread while the hold
    // lives (the hold's end waits for it), or at once, on this thread, when the step is already
    // withdrawn. A stop only signals (it may not use the step).
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&&) = delete;
        ~Hold();

    private:
        friend class DeviceOwnerStep;
        Hold(std::shared_ptr<DeviceOwnerStep> step, std::uint64_t id) : step_(std::move(step)), id_(id) {}
        std::shared_ptr<DeviceOwnerStep> step_;
        std::uint64_t id_ = 0;
    };
    [[nodiscard]] static Hold hold(const std::shared_ptr<DeviceOwnerStep>& step, std::function<void()> stop);

    // The step that the checks asked on this thread are for: the innermost Asking's, or none.
    static std::shared_ptr<DeviceOwnerStep> current() noexcept;
    class Asking {
    public:
        explicit Asking(std::shared_ptr<DeviceOwnerStep> step);
        ~Asking();
        Asking(const Asking&) = delete;
        Asking& operator=(const Asking&) = delete;

    private:
        std::shared_ptr<DeviceOwnerStep> outer_;
    };

private:
    void release(std::uint64_t id) noexcept;

    mutable std::mutex lock_;
    bool withdrawn_ = false;
    std::uint64_t nextHold_ = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> stops_;
};

}  // namespace vantle
