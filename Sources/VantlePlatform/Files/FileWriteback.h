#pragma once

// Starting a file's writeback early, for a writer of many files that makes each durable later:
// the disk writes while the writer goes on, and the fsync that follows finds little left to do.

#include "VantlePlatform/Files/FileDescriptor.h"

namespace vantle::FileWriteback {

// Starts writing the open file's dirty pages out without waiting for them (sync_file_range). It
// promises no durability of its own: only FileDescriptor::synchronise does.
void start(const FileDescriptor& file) noexcept;

}  // namespace vantle::FileWriteback
