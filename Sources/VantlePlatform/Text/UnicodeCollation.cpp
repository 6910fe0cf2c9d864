#include "VantlePlatform/Text/Unicode.h"

#include "VantlePlatform/Text/InternationalLibrary.h"
#include "VantlePlatform/Text/UnicodeLibrary.h"

#include <array>

#include <memory>
#include <string_view>

namespace vantle::Unicode {

namespace {

struct CollatorClose {
    void operator()(UCollator* collator) const noexcept {
        if (const InternationalLibrary::Calls* icu = InternationalLibrary::calls(); icu != nullptr) icu->collatorClose(collator);
    }
};

// One collator per thread: a collator's compare is not promised to be safe from several threads
// at once, and making one costs far more than a comparison.
UCollator* nameCollator(const InternationalLibrary::Calls& icu) {
    thread_local std::unique_ptr<UCollator, CollatorClose> collator = [&icu] {
        UErrorCode status = U_ZERO_ERROR;
        // The C and POSIX locales map to en_US_POSIX, whose collation is code-point order
        // (upper case before all of lower case): no order for names. The root collation (the
        // empty name) stands in for them.
        const UnicodeLibrary::Calls& common = UnicodeLibrary::calls();
        const char* defaultName = common.localeDefault();
        std::array<char, ULOC_FULLNAME_CAPACITY> variant{};
        UErrorCode variantStatus = U_ZERO_ERROR;
        common.localeVariant(defaultName, variant.data(), static_cast<int32_t>(variant.size()), &variantStatus);
        const bool posix = U_SUCCESS(variantStatus) && std::string_view(variant.data()) == "POSIX";
        const char* name = posix ? "" : defaultName;
        std::unique_ptr<UCollator, CollatorClose> made(icu.collatorOpen(name, &status));
        if (U_FAILURE(status) || !made) {
            status = U_ZERO_ERROR;
            made.reset(icu.collatorOpen("", &status));
            if (U_FAILURE(status)) made.reset();
        }
        if (made) icu.collatorSetStrength(made.get(), UCOL_SECONDARY);
        return made;
    }();
    return collator.get();
}

}  // namespace

std::weak_ordering compareIgnoringCase(std::string_view a, std::string_view b) {
    const InternationalLibrary::Calls* icu = InternationalLibrary::calls();
    if (UCollator* collator = icu != nullptr ? nameCollator(*icu) : nullptr; collator != nullptr) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result =
            icu->collatorCompareUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), &status);
        if (U_SUCCESS(status)) {
            if (result == UCOL_LESS) return std::weak_ordering::less;
            if (result == UCOL_GREATER) return std::weak_ordering::greater;
            return std::weak_ordering::equivalent;
        }
    }
    // No collator at all (ICU's library or data missing): still an order, by scalars.
    const auto order = compareNFCScalars(a, b);
    return order < 0 ? std::weak_ordering::less : order > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

}  // namespace vantle::Unicode
