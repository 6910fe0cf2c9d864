#pragma once

// Tells when something in one of a few folders may have changed, so that a reader that looks at
// them looks once a change is announced rather than on a timer. The folders are watched with
// inotify by a thread of its own that sleeps in the kernel until an event comes: a watch costs
// no wake-up while nothing changes. Each folder is opened from the home by descriptor without
// following a link (HomeFolder) and the watch is put on that open folder, so a link put in a
// folder's place is never watched through. The watch is a hint, not a record: the reader still
// opens and checks what it reads, and a watch that is lost (its folder removed or replaced, the
// kernel's queue overflowed) shows as `watching()` false, from which the reader keeps its timer.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantle {

class FolderWatch {
public:
    // No folder is watched until one is added; a system without inotify watches none.
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Watches one existing folder (opened from the home, links refused) for names created, moved
    // in or out, removed, and files written. False, and nothing watched, when it cannot be: the
    // folder is missing or no folder, or the system gives no watch. A folder given twice is one watch.
    bool add(const std::filesystem::path& folder);
    // Watches a folder already open (a folder of the protected state, reached by descriptor
    // inside its scope); `folder` names it in reports. False as add.
    bool addOpened(int descriptor, const std::filesystem::path& folder);
    // Every folder added is still watched, and at least one was.
    bool watching() const noexcept;
    // Called on the watch's thread after each batch of events (never while a call is still
    // running); none stops the calls. The observer must return quickly: it posts work elsewhere.
    void setObserver(std::function<void()> observer);
    // One more observer, called after the one set, on the same terms.
    void addObserver(std::function<void()> observer);

private:
    void run();
    struct Watched {
        int descriptor;
        std::filesystem::path folder;
    };
    int inotify_ = -1;
    int stop_ = -1;
    mutable std::mutex mutex_;
    std::vector<Watched> watched_;
    std::function<void()> observer_;
    std::vector<std::function<void()>> moreObservers_;
    std::atomic<bool> lost_{false};
    std::thread thread_;
};

}  // namespace vantle
