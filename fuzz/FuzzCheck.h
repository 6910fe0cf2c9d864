#pragma once

// What every fuzz target does when a reader breaks its contract: it names the broken property on
// the standard error and aborts, which libFuzzer and the corpus replay of the test build both
// report as a finding. A reader's refusal is checked to be one of its own error cases carrying
// that case's sentence; an exception of any other type is left to escape, which ends the run as
// a finding too.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vantle::fuzz {

[[noreturn]] inline void fail(const char* property) {
    std::fprintf(stderr, "fuzz property broken: %s\n", property);
    std::abort();
}

inline void require(bool holds, const char* property) {
    if (!holds) fail(property);
}

// True when the text is exactly the sentence.
inline bool says(const char* what, std::string_view sentence) { return std::string_view(what) == sentence; }

}  // namespace vantle::fuzz
