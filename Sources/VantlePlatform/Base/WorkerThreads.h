#pragma once

// Work spread over a few threads of this process, for steps that only read and compute (hashing
// the files of a run): every result comes back to the calling thread, in the order of its items,
// so what the caller does with them, and the first failure it reports, is what one thread would
// have done. The threads end before these calls return.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vantle::WorkerThreads {

// The processors this process may run on (its affinity mask), at least one.
std::size_t usableProcessors() noexcept;

namespace detail {

// Starts up to `count` threads running `run`; fewer when the system refuses more.
template <class Run>
std::vector<std::jthread> start(std::size_t count, Run& run) {
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t started = 0; started < count; ++started) {
        try {
            threads.emplace_back(run);
        } catch (const std::system_error&) {
            break;
        }
    }
    return threads;
}

}  // namespace detail

// Makes the item of every index below `count` by `prepare(index)` on up to `threads` threads (the
// calling one not among them), never more than `ahead` items beyond the one the caller takes
// next, and hands each to `take(index, item)` on the calling thread in index order. A `prepare`
// that throws hands its exception to the caller in its item's place: it is rethrown when that item
// would be taken. A `take` that throws stops the preparing (the threads end) and its exception
// passes on. With one thread or less, or one item, everything runs on the calling thread.
template <class Item, class Prepare, class Take>
void inOrder(std::size_t count, std::size_t threads, std::size_t ahead, Prepare&& prepare, Take&& take) {
    threads = std::min(threads, count);
    ahead = std::max<std::size_t>(ahead, 1);
    if (threads <= 1) {
        for (std::size_t index = 0; index < count; ++index) take(index, prepare(index));
        return;
    }
    struct Slot {
        std::optional<Item> item;
        std::exception_ptr failure;
        bool ready = false;
    };
    std::vector<Slot> slots(ahead);
    std::mutex lock;
    std::condition_variable readied;
    std::condition_variable freed;
    std::size_t next = 0;
    std::size_t taken = 0;
    bool stopping = false;
    auto run = [&] {
        std::unique_lock held(lock);
        for (;;) {
            freed.wait(held, [&] { return stopping || next >= count || next < taken + ahead; });
            if (stopping || next >= count) return;
            const std::size_t index = next++;
            held.unlock();
            Slot made;
            try {
                made.item.emplace(prepare(index));
            } catch (...) {
                made.failure = std::current_exception();
            }
            made.ready = true;
            held.lock();
            slots[index % ahead] = std::move(made);
            readied.notify_all();
        }
    };
    std::vector<std::jthread> helpers = detail::start(threads, run);
    const auto stop = [&] {
        {
            const std::lock_guard held(lock);
            stopping = true;
        }
        freed.notify_all();
        helpers.clear();
    };
    if (helpers.empty()) {
        for (std::size_t index = 0; index < count; ++index) take(index, prepare(index));
        return;
    }
    try {
        for (std::size_t index = 0; index < count; ++index) {
            Slot slot;
            {
                std::unique_lock held(lock);
                readied.wait(held, [&] { return slots[index % ahead].ready; });
                slot = std::move(slots[index % ahead]);
                slots[index % ahead] = Slot{};
                ++taken;
            }
            freed.notify_all();
            if (slot.failure) std::rethrow_exception(slot.failure);
            take(index, std::move(*slot.item));
        }
    } catch (...) {
        stop();
        throw;
    }
    stop();
}

// `work(index)` for every index below `count`, on up to `threads` threads (the calling one among
// them), each index once and all of them even after one fails; then the exception of the lowest
// index that threw, if any, is rethrown: the one a single thread going in order would have met.
template <class Work>
void forEach(std::size_t count, std::size_t threads, Work&& work) {
    std::mutex lock;
    std::size_t next = 0;
    std::optional<std::pair<std::size_t, std::exception_ptr>> first;
    auto run = [&] {
        for (;;) {
            std::size_t index = 0;
            {
                const std::lock_guard held(lock);
                if (next >= count) return;
                index = next++;
            }
            try {
                work(index);
            } catch (...) {
                const std::lock_guard held(lock);
                if (!first || index < first->first) first.emplace(index, std::current_exception());
            }
        }
    };
    {
        const std::size_t helpers = std::min(threads, count) > 1 ? std::min(threads, count) - 1 : 0;
        const std::vector<std::jthread> started = detail::start(helpers, run);
        run();
    }
    if (first) std::rethrow_exception(first->second);
}

}  // namespace vantle::WorkerThreads
