#pragma once

#include "VantlePlatform/Base/Error.h"

namespace vantle {

enum class TollhouseOutputErrorCase {
    notJSON,         // "Tollhouse returned an invalid value-free schema"
    carriesValue,    // "Tollhouse schema violated the value-free contract"
    undecodable,     // "Tollhouse returned an invalid value-free response"
    invalidCatalog,  // "Tollhouse returned an invalid project catalog"
};

// Why a document on the production tool's standard output was refused. Nothing of a refused
// document is used.
class TollhouseOutputError : public CaseError<TollhouseOutputErrorCase> {
public:
    explicit TollhouseOutputError(Case c);
};

}  // namespace vantle
