#include "VantlePlatform/Text/Unicode.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <memory>
#include <string_view>

namespace vantle::Unicode {

namespace {

// One collator per thread: a collator's compare is not promised to be safe from several threads
// at once, and making one costs far more than a comparison.
const icu::Collator* nameCollator() {
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // The C and POSIX locales map to en_US_POSIX, whose collation is code-point order
        // (upper case before all of lower case): no order for names. The root collation stands
        // in for them.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !made) {
            status = U_ZERO_ERROR;
            made.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status)) made.reset();
        }
        if (made) made->setStrength(icu::Collator::SECONDARY);
        return made;
    }();
    return collator.get();
}

}  // namespace

std::weak_ordering compareIgnoringCase(std::string_view a, std::string_view b) {
    if (const icu::Collator* collator = nameCollator(); collator != nullptr) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                              icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
        if (U_SUCCESS(status)) {
            if (result == UCOL_LESS) return std::weak_ordering::less;
            if (result == UCOL_GREATER) return std::weak_ordering::greater;
            return std::weak_ordering::equivalent;
        }
    }
    // No collator at all (ICU's data missing): still an order, by scalars.
    const auto order = compareNFCScalars(a, b);
    return order < 0 ? std::weak_ordering::less : order > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

}  // namespace vantle::Unicode
