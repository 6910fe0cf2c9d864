/*
 * Turns a caught exception into a sentence by rethrowing it, as an exception_ptr cannot be
 * inspected directly.
 */
#include "VantlePlatform/Base/Error.h"

namespace vantle {

std::string describe(const std::exception_ptr& error, std::string_view otherwise) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
    }
    return std::string(otherwise);
}

}  // namespace vantle
