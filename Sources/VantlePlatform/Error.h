#pragma once

#include <stdexcept>
#include <string>

namespace vantle {

// Base of every error enumeration of the system. Each derived class holds its case as an
// enum class and its fixed sentence as what(); agents read these sentences, so they are
// part of the interface.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vantle
