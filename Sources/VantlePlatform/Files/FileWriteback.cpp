/*
 * Asks the kernel to begin writing a file's dirty pages, from offset 0 to the end (length 0),
 * ignoring failure.
 */
#include "VantlePlatform/Files/FileWriteback.h"

#include <fcntl.h>

namespace vantle::FileWriteback {

void start(const FileDescriptor& file) noexcept { (void)::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE); }

}  // namespace vantle::FileWriteback
