#pragma once

// The standard-input document of a production intake or replace: the only document of the
// exchange with the production tool that carries values. {"project": p, "values": {field id:
// value, ...}, "version": 1}. It is built straight into wiping storage and never kept after the
// write.

#include "VantlePlatform/Crypto/SecretBytes.h"

#include <map>
#include <string>

namespace vantle {

struct IntakeEnvelope {
    // Borrowed for the encoding only.
    const std::string& project;
    const std::map<std::string, SecretBytes>& values;  // field id -> value
    static constexpr int version = 1;

    // The JSON bytes, keys sorted. Throws TollhouseClientError `failed` when a field id or value
    // is not UTF-8 text, before anything is sent.
    SecretBytes encode() const;
};

}  // namespace vantle
