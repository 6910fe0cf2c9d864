#pragma once

// The bridge from a lane, which runs on the process's main thread and ends by returning its
// status, to work that must not run on that thread (device-owner authentication, custody
// exchanges, ingest): the work runs on a thread of its own while the caller waits, without a
// time limit, and its outcome comes back as a value, so the lane turns a failure into its error
// document without a handler of its own. The work must never wait for the main thread.

#include "Vantle/Operator/Credentials/OperatorError.h"

#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

namespace vantle {

template <class T>
struct BlockingOutcome {
    std::variant<T, std::exception_ptr> outcome;
    bool succeeded() const noexcept { return outcome.index() == 0; }
    T& value() { return std::get<0>(outcome); }
    // Rethrows the work's own error, unchanged.
    [[noreturn]] void rethrow() const { std::rethrow_exception(std::get<1>(outcome)); }
};

template <class Work>
auto runBlocking(Work&& work) -> BlockingOutcome<decltype(work())> {
    using T = decltype(work());
    std::optional<T> value;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            value.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (value) return {std::variant<T, std::exception_ptr>(std::in_place_index<0>, std::move(*value))};
    if (!failure) failure = std::make_exception_ptr(OperatorError::io("The operator lane did not produce a result"));
    return {std::variant<T, std::exception_ptr>(std::in_place_index<1>, failure)};
}

}  // namespace vantle
