/*
 * Puts inotify watches on open folders and passes each batch of events to observers from one
 * background thread. Adding a folder resolves it to a descriptor, registers the watch, records it
 * and starts the thread on the first success. The thread sleeps in poll on two descriptors, the
 * inotify queue and an eventfd that the destructor writes to end it. The mutex covers the list of
 * folders and the observers, while the loss flag is atomic because the thread sets it without the
 * lock.
 */
#include "VantlePlatform/Files/FolderWatch.h"

#include "VantlePlatform/Files/HomeFolder.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace vantle {

namespace {

// IN_CLOSE_WRITE reports a written file once its writer closes it, not at each write. IN_ONLYDIR
// makes the kernel refuse anything but a folder.
constexpr std::uint32_t watchedEvents =
    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

FolderWatch::FolderWatch() {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return;
    stop_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Both descriptors exist or neither does: the adding methods test inotify_ alone before a
    // thread that also needs stop_ is started.
    if (stop_ < 0) {
        ::close(inotify_);
        inotify_ = -1;
    }
}

FolderWatch::~FolderWatch() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        while (::write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        // The thread polls both descriptors, so it must have ended before they are closed.
        thread_.join();
    }
    if (stop_ >= 0) ::close(stop_);
    if (inotify_ >= 0) ::close(inotify_);
}

bool FolderWatch::add(const std::filesystem::path& folder) {
    if (inotify_ < 0) return false;
    std::optional<HomeFolder> opened;
    try {
        opened = HomeFolder::openIfExists(folder);
    } catch (const std::exception&) {
        return false;  // a link, a file or an unreadable component in the folder's place
    }
    if (!opened) return false;
    return addOpened(opened->descriptor(), folder);
}

bool FolderWatch::addOpened(int folderDescriptor, const std::filesystem::path& folder) {
    if (inotify_ < 0 || folderDescriptor < 0) return false;
    // The watch is put on the folder held open, through this process's name for it: its open
    // refused every link, and the kernel resolves that name to the very folder held.
    const std::string held = "/proc/self/fd/" + std::to_string(folderDescriptor);
    const int descriptor = ::inotify_add_watch(inotify_, held.c_str(), watchedEvents);
    if (descriptor < 0) return false;
    std::lock_guard lock(mutex_);
    bool known = false;
    for (const Watched& watched : watched_) known = known || watched.descriptor == descriptor;
    // The kernel gives the same descriptor again for a folder it already watches, so a second add
    // leaves the list as it is.
    if (!known) watched_.push_back({descriptor, folder});
    // Started under the lock, so two adds at once cannot both start a thread.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    return true;
}

bool FolderWatch::watching() const noexcept {
    std::lock_guard lock(mutex_);
    return !watched_.empty() && !lost_.load();
}

void FolderWatch::setObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void FolderWatch::addObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    moreObservers_.push_back(std::move(observer));
}

void FolderWatch::run() {
    ::pthread_setname_np(::pthread_self(), "vantle.watch");
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
        std::array<pollfd, 2> waits{{{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}}};
        if (::poll(waits.data(), waits.size(), -1) < 0) {
            if (errno == EINTR) continue;
            lost_.store(true);
            return;
        }
        if (waits[1].revents != 0) return;
        bool any = false;
        for (;;) {
            const ssize_t length = ::read(inotify_, buffer.data(), buffer.size());
            if (length < 0 && errno == EINTR) continue;
            if (length <= 0) break;
            any = true;
            for (ssize_t at = 0; at < length;) {
                inotify_event event{};
                std::memcpy(&event, buffer.data() + at, sizeof event);
                // A folder removed or moved away is watched no longer under its name.
                if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) lost_.store(true);
                // Events vary in length with their padded name: a 16-byte header with a len of 16
                // moves on by 32.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            }
        }
        if (!any) continue;
        // Copies let the observers run without the mutex; one that calls watching() or
        // setObserver() would otherwise lock it twice.
        std::function<void()> observer;
        std::vector<std::function<void()>> more;
        {
            std::lock_guard lock(mutex_);
            observer = observer_;
            more = moreObservers_;
        }
        if (observer) observer();
        for (const auto& another : more) another();
    }
}

}  // namespace vantle
