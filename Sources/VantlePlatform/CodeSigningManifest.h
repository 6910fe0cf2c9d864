#pragma once

// The signed manifest of a bundle: which leaf signed it, the tree digest of the whole bundle
// (the manifest and its signature left out), and for each of the five executables its
// component name, code identifier, bundle identifier, SHA-256 and path. One fixed text form:
//
//   vantle.private-code-manifest.v1\n
//   signer\t<leaf certificate SHA-256>\n
//   tree\t<bundle tree digest>\n
//   component\t<name>\t<code identifier>\t<bundle identifier or empty>\t<SHA-256>\t<path>\n   (five lines,
//   in the components' walk order)
//   library\t<SHA-256>\t<path>\n   (one line for each of signedLibraries(), in that order)
//
// A library is code the app loads into itself rather than starts, so it has no component of its
// own: its digest here is what the loader checks it against before it maps a byte of it.
//
// The detached signature file holds a DER ECDSA P-256 SHA-256 signature of exactly these bytes.

#include "VantlePlatform/Base/Bytes.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct CodeSigningManifest {
    static constexpr std::string_view header = "vantle.private-code-manifest.v1";
    static constexpr std::string_view resourceName = "private-code-manifest";
    static constexpr std::string_view signatureResourceName = "private-code-manifest.sig";
    static constexpr std::string_view rootCertificateResourceName = "private-code-signing-root.cer";
    // Relative paths inside a bundle of the two files that the tree digest leaves out.
    static const std::set<std::string>& leftOutOfTree();

    struct Component {
        std::string name;
        std::string codeIdentifier;
        std::string bundleIdentifier;
        std::string sha256;
        std::string executableRelativePath;
        friend bool operator==(const Component&, const Component&) = default;
    };

    struct Library {
        std::string sha256;
        std::string relativePath;
        friend bool operator==(const Library&, const Library&) = default;
    };
    // The libraries every bundle carries and its manifest records, by their paths in the bundle.
    static const std::vector<std::string_view>& signedLibraries();

    std::string signerSHA256;
    std::string treeSHA256;
    std::vector<Component> components;
    std::vector<Library> libraries;

    friend bool operator==(const CodeSigningManifest&, const CodeSigningManifest&) = default;

    const Component* component(std::string_view name) const;
    const Library* library(std::string_view relativePath) const;
    Bytes encoded() const;
    // Only the exact form above: a byte more, a field out of place or a digest that is not 64
    // lower-case hex digits gives nothing.
    static std::optional<CodeSigningManifest> decode(ByteView bytes);
};

}  // namespace vantle
