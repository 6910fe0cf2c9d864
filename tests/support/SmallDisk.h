#pragma once

// A small tmpfs mounted over a folder for a test (root only), filled to its last byte and freed
// again, for the stores that must behave on a full disk.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace vantle::testing {

// A tmpfs of a few pages over the stand-in's root, removed again when the test ends.
class SmallDisk {
public:
    explicit SmallDisk(const std::filesystem::path& at) : at_(at) {
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700,uid=0,gid=0") == 0;
    }
    ~SmallDisk() {
        if (mounted_) (void)::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

    // Writes a file until the disk refuses another byte.
    void fill() const {
        const int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(4096, 'x');
        for (std::size_t size = block.size(); size > 0; size /= 2) {
            while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        }
        ::close(fd);
    }
    // Removes what fill wrote.
    void free() const { (void)::unlink((at_ / "filler").c_str()); }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

}  // namespace vantle::testing
