/*
 * Turns an exception into a sentence for the person and an optional cause; the exception_ptr
 * overload unwraps its error and hands it to the other one.
 */
#include "Vantle/Recovery/Window/RecoveryFailure.h"

#include "VantlePlatform/Text/PlatformWords.h"
#include "VantleRecoveryProtocol/RecoveryProductError.h"

namespace vantle {

namespace {

RecoveryFailure generic(std::string_view action, std::string cause) {
    RecoveryFailure failure{std::string(action) + " could not be completed on " + std::string(PlatformWords::thisComputer) + ".",
                            std::nullopt};
    if (!cause.empty()) failure.cause = std::move(cause);
    return failure;
}

}  // namespace

RecoveryFailure RecoveryFailure::describing(const std::exception& error, std::string_view action) {
    // The cast looks at the dynamic type, so it also recognizes a product error that arrives as a
    // plain std::exception reference.
    if (const auto* product = dynamic_cast<const RecoveryProductError*>(&error)) return {product->productDescription(), std::nullopt};
    return generic(action, error.what());
}

RecoveryFailure RecoveryFailure::describing(const std::exception_ptr& error, std::string_view action) {
    try {
        // rethrow_exception must not be given a null pointer; a null one falls through to the
        // generic sentence without a cause.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return describing(caught, action);
    } catch (...) {
    }
    return generic(action, {});
}

}  // namespace vantle
