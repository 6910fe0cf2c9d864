/*
 * Pins the text, storage and JSON forms of PhraseRootDomain, which is either the single personal
 * domain or a project domain with a checked name. The tests send names through the constructor,
 * the one-string and two-string decode calls and fromJSON, and expect equal domains back. Refusals
 * from the constructor and decode go through one helper that checks both the error kind and its
 * sentence. JSON refusals use a separate error type that also carries a path to the offending
 * value.
 */
#include "VantleRecoveryProtocol/PhraseRootDomain.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

using namespace vantle;

namespace {

// Returns false both when the operation succeeds and when its error has another kind or wording.
// An exception of an unrelated type is not caught here, so it leaves the helper and fails the
// running test.
bool refusedAsInvalidProject(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const PhraseRootDomainError& error) {
        return error.kind() == PhraseRootDomainError::Case::invalidProject &&
               std::string(error.what()) == "A project phrase requires a canonical ASCII project identifier";
    }
    return false;
}

// Covers the edges of the rule: one character, 128 characters, a leading digit, and punctuation
// that is allowed at the end though not at the start.
const std::vector<std::string> validNames = {"a", "0", "A-b.c_d", std::string(128, 'x'), "personal", "end-", "end.", "end_", "Z9"};
// Each name is paired with a printable label, because some names would garble a failure message.
// The NUL entry passes its length explicitly; without the 3, the string would stop at "a", which
// is a valid name.
const std::vector<std::pair<std::string, std::string>> invalidNames = {
    {"", "empty"},
    {"-a", "leading hyphen"},
    {".a", "leading dot"},
    {"_a", "leading underscore"},
    {"a b", "space"},
    {"a/b", "slash"},
    {"a:b", "colon"},
    {"a|b", "bar"},
    {"\xc3\xa9", "accented letter"},
    {"a\n", "line feed"},
    {std::string("a\0b", 3), "NUL byte"},
    {std::string(129, 'x'), "129 bytes"},
};

}  // namespace

TEST(PhraseRootDomain, ProjectNameRule) {
    for (const std::string& name : validNames) {
        EXPECT_TRUE(PhraseRootDomain::validProject(name)) << name;
        const PhraseRootDomain domain(name);
        EXPECT_EQ(domain.kind(), PhraseRootDomain::Kind::project);
        EXPECT_EQ(domain.identifier(), name);
        EXPECT_EQ(PhraseRootDomain::decode("project:" + name), domain) << name;
        // Closes the loop for stored accounts: "Z9" is stored as "project:Z9", and decoding that
        // text must give the same domain.
        EXPECT_EQ(PhraseRootDomain::decode(domain.storageAccount()), domain) << name;
        EXPECT_EQ(PhraseRootDomain::decode("project", name), domain) << name;
    }
    for (const auto& [name, situation] : invalidNames) {
        EXPECT_FALSE(PhraseRootDomain::validProject(name)) << situation;
        // The braces matter: with parentheses this statement would declare a new variable called
        // name instead of constructing a domain from the existing one.
        EXPECT_TRUE(refusedAsInvalidProject([&] { PhraseRootDomain{name}; })) << situation;
        EXPECT_TRUE(refusedAsInvalidProject([&] { PhraseRootDomain::decode("project:" + name); })) << situation;
        EXPECT_TRUE(refusedAsInvalidProject([&] { PhraseRootDomain::decode("project", name); })) << situation;
    }
}

TEST(PhraseRootDomain, TextFormsOfBothKinds) {
    const PhraseRootDomain& personal = PhraseRootDomain::personal();
    EXPECT_EQ(personal.kind(), PhraseRootDomain::Kind::personal);
    EXPECT_EQ(personal.identifier(), "personal");
    EXPECT_EQ(personal.storageAccount(), "personal");
    // The kind sits between the prefix and the identifier, so a project named "personal" gets a
    // different binding. Project names cannot contain the bar, which keeps the three fields
    // separable.
    EXPECT_EQ(personal.binding(), "vantle.phrase-domain.v1|personal|personal");
    EXPECT_EQ(stringOf(personal.json().canonicalData()), R"({"identifier":"personal","kind":"personal"})");
    EXPECT_EQ(PhraseRootDomain::decode("personal"), personal);
    EXPECT_EQ(PhraseRootDomain::decode("personal", "personal"), personal);

    // A project may be named "personal"; it is still another domain.
    const PhraseRootDomain project("personal");
    EXPECT_EQ(project.storageAccount(), "project:personal");
    EXPECT_EQ(project.binding(), "vantle.phrase-domain.v1|project|personal");
    EXPECT_EQ(stringOf(project.json().canonicalData()), R"({"identifier":"personal","kind":"project"})");
    EXPECT_NE(project, personal);
    // Equal hashes would be legal for unequal objects, so this asks for more than the standard
    // does: the kind must take part in the hash, not just the shared identifier.
    EXPECT_NE(std::hash<PhraseRootDomain>{}(project), std::hash<PhraseRootDomain>{}(personal));
    EXPECT_EQ(PhraseRootDomain::decode("project:personal"), project);

    // Four initialisers give three elements, since the two "x" projects are equal and must also
    // hash alike.
    const std::unordered_set<PhraseRootDomain> set = {personal, project, PhraseRootDomain("x"), PhraseRootDomain("x")};
    EXPECT_EQ(set.size(), 3u);
}

TEST(PhraseRootDomain, DecodeRefusesEverythingElse) {
    // Matching is exact, with no trimming or case folding. "project:" fails on its empty name, and
    // "personal:x" fails because the personal account takes no suffix.
    const std::vector<std::string> accounts = {"",          "Personal", "personal ",  " personal",  "project:",  "project:-x",
                                               "PROJECT:x", "project",  "projects:x", "personal:x", "project: x"};
    for (const std::string& account : accounts) {
        EXPECT_TRUE(refusedAsInvalidProject([&] { PhraseRootDomain::decode(account); })) << "[" << account << "]";
    }
    // The personal kind accepts only the identifier "personal", and an unknown kind such as "team"
    // is refused even with a valid name.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"personal", ""}, {"personal", "x"}, {"personal", "Personal"}, {"Project", "x"}, {"Personal", "personal"},
        {"", "x"},        {"team", "x"},     {"project", ""},
    };
    for (const auto& [kind, identifier] : pairs) {
        EXPECT_TRUE(refusedAsInvalidProject([&] { PhraseRootDomain::decode(kind, identifier); })) << kind << "/" << identifier;
    }
}

TEST(PhraseRootDomain, KeyedDocumentReader) {
    // The second argument is the path of the enclosing document, which errors must extend. A bad
    // identifier is therefore reported at header, domain, identifier.
    const auto read = [](std::string_view document) {
        return PhraseRootDomain::fromJSON(StrictJSONValue::parse(document, 4096), {"header", "domain"});
    };
    EXPECT_EQ(read(R"({"kind":"project","identifier":"x"})"), PhraseRootDomain("x"));
    EXPECT_EQ(read(R"({"identifier":"personal","kind":"personal"})"), PhraseRootDomain::personal());
    EXPECT_EQ(PhraseRootDomain::fromJSON(PhraseRootDomain("a.b").json()), PhraseRootDomain("a.b"));

    using Case = PhraseRootDomainDecodingError::Case;
    struct Row {
        std::string document;
        Case expected;
        std::string description;
        std::vector<std::string> path;
    };
    // A missing or extra member is blamed on the whole object, and a wrong JSON type on the value
    // that has it. A bad combination of strings is blamed on the identifier, even when the kind is
    // the wrong one, as with "Project".
    const std::vector<Row> rows = {
        {R"({"kind":"project","identifier":"x","extra":1})",
         Case::dataCorrupted,
         "Invalid Recovery Phrase domain fields",
         {"header", "domain"}},
        {R"({"kind":"project"})", Case::dataCorrupted, "Invalid Recovery Phrase domain fields", {"header", "domain"}},
        {R"({})", Case::dataCorrupted, "Invalid Recovery Phrase domain fields", {"header", "domain"}},
        {R"({"kind":"project","identifier":"-x"})",
         Case::dataCorrupted,
         "Invalid Recovery Phrase domain",
         {"header", "domain", "identifier"}},
        {R"({"kind":"personal","identifier":"x"})",
         Case::dataCorrupted,
         "Invalid Recovery Phrase domain",
         {"header", "domain", "identifier"}},
        {R"({"kind":"Project","identifier":"x"})",
         Case::dataCorrupted,
         "Invalid Recovery Phrase domain",
         {"header", "domain", "identifier"}},
        {R"({"kind":1,"identifier":"x"})", Case::typeMismatch, "", {"header", "domain", "kind"}},
        {R"({"kind":"project","identifier":null})", Case::typeMismatch, "", {"header", "domain", "identifier"}},
        {R"(["project","x"])", Case::typeMismatch, "", {"header", "domain"}},
    };
    for (const Row& row : rows) {
        try {
            read(row.document);
            ADD_FAILURE() << row.document;
        } catch (const PhraseRootDomainDecodingError& error) {
            EXPECT_EQ(error.kind(), row.expected) << row.document;
            // Type mismatch rows leave the description empty, so only their kind and path are
            // fixed and their wording stays free.
            if (!row.description.empty()) {
                EXPECT_EQ(error.what(), row.description) << row.document;
            }
            EXPECT_EQ(error.codingPath(), row.path) << row.document;
        }
    }
}
