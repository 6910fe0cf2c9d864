#include "Vantle/Intake/DeskHost.h"

#include "VantleAgentProtocol/ReceiptBuilder.h"
#include "Vantle/Intake/IntakeError.h"
#include "VantlePlatform/Base/BootClockSleep.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <thread>

namespace vantle {

BackgroundRunner defaultBackgroundRunner(const std::shared_ptr<MainExecutor>& executor) {
    if (executor) return [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    return [](std::function<void()> job) { job(); };
}

DelayedRunner defaultDelayedRunner(std::shared_ptr<MainExecutor> executor) {
    return [executor](std::chrono::milliseconds delay, std::function<void()> task) {
        // Without a main queue a delayed task has nowhere to run: it is dropped.
        if (!executor) return;
        // The boot clock counts a suspend, so the clipboard clears 30 s of real time after a copy.
        std::thread([executor, delay, task = std::move(task)]() mutable {
            sleepOnBootClock(delay);
            executor->post(std::move(task));
        }).detach();
    };
}

DeviceOwnerCheck deviceOwnerCheck(std::shared_ptr<DeviceAuthenticationEvaluating> authenticator, BackgroundRunner background,
                                  std::shared_ptr<MainExecutor> executor, std::optional<DeviceOwnerCheckPrompt> from) {
    return [authenticator, background, executor, from](std::string reason, std::function<void(std::exception_ptr)> then) {
        // Its prompt's step, or else the step its caller asks for on this thread.
        std::shared_ptr<DeviceOwnerStep> step = from ? nullptr : DeviceOwnerStep::current();
        const auto steps = from ? from->steps.lock() : nullptr;
        if (steps) step = steps->begin(from->prompt);
        runCheckOffMain(
            background, executor,
            [authenticator, reason = std::move(reason), step] {
                if (!authenticator) throw IntakeError::io("Device authentication is unavailable");
                const DeviceOwnerStep::Asking asking(step);
                authenticator->evaluateDeviceOwner(reason);
            },
            [from, step, then = std::move(then)](std::exception_ptr failure) {
                if (const auto steps = step && from ? from->steps.lock() : nullptr) steps->end(from->prompt, step);
                then(failure);
            });
    };
}

void runCheckOffMain(const BackgroundRunner& background, std::shared_ptr<MainExecutor> executor, std::function<void()> check,
                     std::function<void(std::exception_ptr)> then) {
    background([executor = std::move(executor), check = std::move(check), then = std::move(then)]() mutable {
        std::exception_ptr failure;
        try {
            check();
        } catch (...) {
            failure = std::current_exception();
        }
        auto resume = [failure, then = std::move(then)] { then(failure); };
        resumeOnMain(executor, std::move(resume));
    });
}

void recordTerminalReceipt(AgentRequestStore* store, const AgentSecretReceipt& receipt) {
    if (!store) throw IntakeError::io("The agent bridge is not available in this installation");
    try {
        store->finish(receipt);
    } catch (...) {
        std::optional<AgentSecretReceipt> recorded;
        try {
            recorded = store->receipt(receipt.id);
        } catch (...) {
        }
        if (!recorded) throw;  // the first receipt written stays; only its absence is a failure
    }
}

AgentSecretReceipt cancelledByOperatorReceipt(const AgentSecretRequest& request, BridgeDate now) {
    return ReceiptBuilder(request, AgentRequestTerminalStatus::cancelled)
        .message(std::string("The operator cancelled the request in Vantle"))
        .build(now);
}

// Decoded in place, so the value is never copied into a buffer that is not wiped.
bool isBlankSecret(const SecretBytes& value) {
    const std::string_view bytes = exposedText(value);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        std::size_t length = 1;
        char32_t scalar = lead;
        if (lead >= 0x80) {
            // The sequence's length, the payload bits of its lead byte and its smallest scalar.
            struct Form {
                unsigned char mask, pattern;
                std::size_t length;
                char32_t smallest;
            };
            static constexpr Form forms[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
            const Form* form = nullptr;
            for (const Form& candidate : forms)
                if ((lead & candidate.mask) == candidate.pattern) form = &candidate;
            if (!form) return false;
            length = form->length;
            scalar = lead & static_cast<unsigned char>(~form->mask);
            const char32_t smallest = form->smallest;
            if (bytes.size() - at < length) return false;
            for (std::size_t i = 1; i < length; ++i) {
                const auto next = static_cast<unsigned char>(bytes[at + i]);
                if ((next & 0xC0) != 0x80) return false;
                scalar = (scalar << 6) | (next & 0x3F);
            }
            if (scalar < smallest) return false;  // an overlong form is not a character
        }
        if (!Unicode::isWhitespaceOrNewline(scalar)) return false;
        at += length;
    }
    return true;
}

}  // namespace vantle
