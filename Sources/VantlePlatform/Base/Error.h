#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vantle {

// Base of every error enumeration of the system. Each derived class holds its case as an
// enum class and its fixed sentence as what(); agents read these sentences, so they are
// part of the interface.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The frame of an error that is one case of an enumeration, its sentence as what(), and at most
// one detail. The enumeration stands just above its class, as FooErrorCase, and callers still
// name it FooError::Case. A class keeps its own constructors and makers, which give the base the
// case and the finished sentence; it names its detail's accessor as its callers know it
// (status(), code(), message() ...) and keeps the equality it had, if any, through equals().
// `Parent` is the error the class derives from, Error unless it names another.
template <class CaseType, class Parent = Error>
class CaseError : public Parent {
public:
    using Case = CaseType;

    Case kind() const noexcept { return kind_; }

protected:
    // what() is exactly `sentence`.
    CaseError(Case c, const std::string& sentence) : Parent(sentence), kind_(c) {}

    // The same case.
    bool equals(const CaseError& other) const noexcept { return kind_ == other.kind_; }

private:
    Case kind_;
};

// A CaseError that carries one detail: a result code, an errno, a name or a sentence.
template <class CaseType, class Detail, class Parent = Error>
class CaseDetailError : public CaseError<CaseType, Parent> {
protected:
    CaseDetailError(CaseType c, const std::string& sentence, Detail detail)
        : CaseError<CaseType, Parent>(c, sentence), detail_(std::move(detail)) {}

    const Detail& detail() const noexcept { return detail_; }

    // The same case and an equal detail.
    bool equals(const CaseDetailError& other) const noexcept {
        return CaseError<CaseType, Parent>::equals(other) && detail_ == other.detail_;
    }

private:
    Detail detail_;
};

// The sentence of a caught error: what() of a standard exception, else `otherwise` (also for an
// empty pointer).
std::string describe(const std::exception_ptr& error, std::string_view otherwise = "An unknown error occurred");

}  // namespace vantle
