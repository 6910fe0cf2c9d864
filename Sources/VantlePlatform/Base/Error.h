#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantle {

// Base of every error enumeration of the system. Each derived class holds its case as an
// enum class and its fixed sentence as what(); agents read these sentences, so they are
// part of the interface.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The sentence of a caught error: what() of a standard exception, else `otherwise` (also for an
// empty pointer).
std::string describe(const std::exception_ptr& error, std::string_view otherwise = "An unknown error occurred");

}  // namespace vantle
