#pragma once

// The name a thread shows in the process's task list (ps, top, a debugger), so a stuck thread
// can be told apart.

#include <string_view>

namespace vantle::ThreadName {

// Names the calling thread. Linux keeps at most 15 bytes; longer names are cut there. Failures
// are ignored: the name is only a help for people.
void setForCurrentThread(std::string_view name) noexcept;

}  // namespace vantle::ThreadName
