/*
 * Turns a signing manifest into its line-based text and back. The encoder writes a header, a
 * signer line, a tree line, then component and library lines, with fields parted by tabs. The
 * decoder demands those lines in that fixed order, fills a manifest from them and runs the encoder
 * on the result to compare bytes, so a change to the format must be made on both sides. Decoding
 * checks form only; no signature or file is examined here.
 */
#include "VantlePlatform/CodeSigningManifest.h"

#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/CodeComponents.h"
#include "VantlePlatform/Crypto/Hex.h"

namespace vantle {

namespace {

// Keeps empty parts, which lets the decoder's exact counts notice a doubled or trailing separator:
// splitting "a,,b" at ',' gives "a", "" and "b", and empty text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

const std::set<std::string>& CodeSigningManifest::leftOutOfTree() {
    // The manifest records the tree digest, so hashing the manifest or its signature into that
    // digest would be circular.
    static const std::set<std::string> paths = {BundleLayout::pathIn(BundleLayout::resources, resourceName),
                                                BundleLayout::pathIn(BundleLayout::resources, signatureResourceName)};
    return paths;
}

// The order here is the order of the library lines that decode demands; adding or reordering
// entries makes it refuse manifests encoded before.
const std::vector<std::string_view>& CodeSigningManifest::signedLibraries() {
    static const std::vector<std::string_view> paths = {BundleLayout::windowsLibrary, BundleLayout::httpLibrary};
    return paths;
}

// The pointer refers into this manifest's own vector, so it must not outlive the manifest or a
// change to that vector.
const CodeSigningManifest::Library* CodeSigningManifest::library(std::string_view relativePath) const {
    for (const auto& l : libraries) {
        if (l.relativePath == relativePath) return &l;
    }
    return nullptr;
}

const CodeSigningManifest::Component* CodeSigningManifest::component(std::string_view name) const {
    for (const auto& c : components) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// Values are written unescaped: one that holds a tab or a newline yields bytes that decode
// refuses.
Bytes CodeSigningManifest::encoded() const {
    std::string text(header);
    text += "\nsigner\t" + signerSHA256 + "\ntree\t" + treeSHA256 + "\n";
    for (const auto& c : components) {
        text += "component\t" + c.name + "\t" + c.codeIdentifier + "\t" + c.bundleIdentifier + "\t" + c.sha256 + "\t" +
                c.executableRelativePath + "\n";
    }
    for (const auto& l : libraries) text += "library\t" + l.sha256 + "\t" + l.relativePath + "\n";
    return bytesOf(text);
}

std::optional<CodeSigningManifest> CodeSigningManifest::decode(ByteView bytes) {
    const std::string text = stringOf(bytes);
    if (text.empty() || text.back() != '\n') return std::nullopt;
    // Only the final newline is dropped, so a further blank line at the end still counts and fails
    // the line count below.
    auto lines = split(std::string_view(text).substr(0, text.size() - 1), '\n');
    const std::size_t componentCount = CodeComponents::walkOrder.size();
    if (lines.size() != 3 + componentCount + signedLibraries().size() || lines[0] != header) return std::nullopt;
    CodeSigningManifest manifest;
    auto signer = split(lines[1], '\t');
    auto tree = split(lines[2], '\t');
    if (signer.size() != 2 || signer[0] != "signer" || !Hex::isLowerDigest(signer[1])) return std::nullopt;
    if (tree.size() != 2 || tree[0] != "tree" || !Hex::isLowerDigest(tree[1])) return std::nullopt;
    manifest.signerSHA256 = signer[1];
    manifest.treeSHA256 = tree[1];
    for (std::size_t i = 0; i < componentCount; ++i) {
        auto fields = split(lines[3 + i], '\t');
        // The name must match its place in walkOrder, which rules out missing, duplicate and
        // reordered components. The bundle identifier, fields[3], may be empty.
        if (fields.size() != 6 || fields[0] != "component" || fields[1] != CodeComponents::walkOrder[i] || fields[2].empty() ||
            !Hex::isLowerDigest(fields[4]) || fields[5].empty()) {
            return std::nullopt;
        }
        manifest.components.push_back({fields[1], fields[2], fields[3], fields[4], fields[5]});
    }
    for (std::size_t i = 0; i < signedLibraries().size(); ++i) {
        auto fields = split(lines[3 + componentCount + i], '\t');
        if (fields.size() != 3 || fields[0] != "library" || !Hex::isLowerDigest(fields[1]) || fields[2] != signedLibraries()[i])
            return std::nullopt;
        manifest.libraries.push_back({fields[1], fields[2]});
    }
    // Only one byte form is accepted, so that a signature covers exactly one reading.
    if (manifest.encoded() != Bytes(bytes.begin(), bytes.end())) return std::nullopt;
    return manifest;
}

}  // namespace vantle
