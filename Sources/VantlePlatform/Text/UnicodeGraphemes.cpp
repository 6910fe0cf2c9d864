#include "VantlePlatform/Text/Unicode.h"

// Extended grapheme clusters, by ICU's character break rules.

#include "VantlePlatform/Text/UnicodeLibrary.h"

#include <climits>
#include <memory>
#include <stdexcept>

namespace vantle::Unicode {

namespace {

// A character break iterator per thread: creating one loads rules, and an iterator holds the
// state of the text it walks, so it cannot be shared.
struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const noexcept { UnicodeLibrary::calls().breakIteratorClose(iterator); }
};

UBreakIterator* characterBreaks() {
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator;
    if (!iterator) {
        UErrorCode status = U_ZERO_ERROR;
        iterator.reset(UnicodeLibrary::calls().breakIteratorOpen(UBRK_CHARACTER, "", nullptr, 0, &status));
        if (U_FAILURE(status) || !iterator) {
            iterator.reset();
            throw std::runtime_error("Unicode text segmentation data is unavailable.");
        }
    }
    return iterator.get();
}

struct UTextCloser {
    void operator()(UText* text) const noexcept { UnicodeLibrary::calls().textClose(text); }
};

// Calls visit(begin, end) with the byte range of each extended grapheme cluster.
template <typename Visit>
void forEachCluster(std::string_view text, Visit visit) {
    if (text.empty()) return;
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("The text is too long to segment.");
    if (isASCII(text)) {
        // In ASCII only CR LF forms a cluster of more than one character.
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t length = (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            visit(i, i + length);
            i += length;
        }
        return;
    }
    const UnicodeLibrary::Calls& icu = UnicodeLibrary::calls();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> utext(icu.textOpenUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (U_FAILURE(status)) throw std::runtime_error("Unicode text segmentation failed.");
    UBreakIterator* iterator = characterBreaks();
    icu.breakIteratorSetText(iterator, utext.get(), &status);
    if (U_FAILURE(status)) throw std::runtime_error("Unicode text segmentation failed.");
    // Over UTF-8 text the iterator's positions are byte offsets.
    std::int32_t begin = icu.breakIteratorFirst(iterator);
    for (std::int32_t end = icu.breakIteratorNext(iterator); end != UBRK_DONE; begin = end, end = icu.breakIteratorNext(iterator)) {
        visit(static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
    }
    // Leave no pointer to the caller's text behind in the thread's iterator: point it at a
    // static empty text (the iterator keeps its own shallow copy of the UText).
    UErrorCode ignored = U_ZERO_ERROR;
    icu.textOpenUTF8(utext.get(), "", 0, &ignored);
    icu.breakIteratorSetText(iterator, utext.get(), &ignored);
}

}  // namespace

std::vector<std::string> graphemeClusters(std::string_view text) {
    std::vector<std::string> clusters;
    forEachCluster(text, [&](std::size_t begin, std::size_t end) { clusters.emplace_back(text.substr(begin, end - begin)); });
    return clusters;
}

std::size_t graphemeCount(std::string_view text) {
    std::size_t count = 0;
    forEachCluster(text, [&](std::size_t, std::size_t) { ++count; });
    return count;
}

}  // namespace vantle::Unicode
