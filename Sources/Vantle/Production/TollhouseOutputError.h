#pragma once

#include "VantlePlatform/Base/Error.h"

namespace vantle {

// Why a document on the production tool's standard output was refused. Nothing of a refused
// document is used.
class TollhouseOutputError : public Error {
public:
    enum class Case {
        notJSON,         // "Tollhouse returned an invalid value-free schema"
        carriesValue,    // "Tollhouse schema violated the value-free contract"
        undecodable,     // "Tollhouse returned an invalid value-free response"
        invalidCatalog,  // "Tollhouse returned an invalid project catalog"
    };
    explicit TollhouseOutputError(Case c);
    Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

}  // namespace vantle
