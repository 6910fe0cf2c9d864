#pragma once

#include "VantlePlatform/Base/Error.h"

#include <string>

namespace vantle {

enum class TollhouseClientErrorCase { failed, invalidResponse, unknownProject };

// The one error of the production tool's client. `failed` and `invalidResponse` carry a complete
// sentence, which is their description; `unknownProject` carries the project identifier.
class TollhouseClientError : public CaseDetailError<TollhouseClientErrorCase, std::string> {
public:
    static TollhouseClientError failed(std::string sentence);
    static TollhouseClientError invalidResponse(std::string sentence);
    // "No production contract exists for <project>. For a local development key, use
    // `vantle keys set <project> <FIELD>`; production keys must first be declared in Tollhouse."
    static TollhouseClientError unknownProject(std::string project);

    // The sentence of failed and invalidResponse, the project of unknownProject.
    const std::string& payload() const noexcept { return detail(); }

private:
    TollhouseClientError(Case c, std::string description, std::string payload);
};

}  // namespace vantle
