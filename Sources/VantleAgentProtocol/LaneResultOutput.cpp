/*
 * Prints result documents to a descriptor, either as one encoded line or as a stream in which long
 * arrays are merged into a head object element by element. The narrower writeListed forms hand
 * over to the one that takes several lists; it checks the keys, writes members and lists in key
 * order into one text buffer, and passes that buffer to ProtectedPipeWrite whenever it has grown
 * large enough. Exceptions from encoding, allocation or an element callback end here as false.
 */
#include "VantleAgentProtocol/LaneResultOutput.h"

#include <algorithm>

namespace vantle::LaneResultOutput {

bool write(const BridgeJSONValue& document, int descriptor) noexcept {
    try {
        // One write of the whole line, so a reader never sees half a document from us.
        Bytes bytes = BridgeJSON::encode(document);
        bytes.push_back('\n');
        return ProtectedPipeWrite::writeResult(bytes, descriptor);
    } catch (...) {
        return false;
    }
}

namespace {

constexpr std::string_view listedHeadRefused = "The listed document's head is not an object without its list";
constexpr std::string_view listedWriteFailed = "The listed document could not be written in full";

}  // namespace

bool writeListed(const BridgeJSONValue& head, std::string_view key, std::size_t count,
                 const std::function<BridgeJSONValue(std::size_t)>& element, int descriptor, std::size_t pieceBytes) noexcept {
    ListedFailure failure;
    return writeListed(head, key, count, element, failure, descriptor, pieceBytes);
}

bool writeListed(const BridgeJSONValue& head, std::string_view key, std::size_t count,
                 const std::function<BridgeJSONValue(std::size_t)>& element, ListedFailure& failure, int descriptor,
                 std::size_t pieceBytes) noexcept {
    try {
        // Building the one-element vector copies the callback and can throw before the inner call
        // has touched failure, so this function needs its own catch to fill it in.
        return writeListed(head, std::vector<Listed>{Listed{key, count, element}}, failure, descriptor, pieceBytes);
    } catch (...) {
        failure = {};
        failure.message = listedWriteFailed;
        return false;
    }
}

bool writeListed(const BridgeJSONValue& head, const std::vector<Listed>& givenLists, ListedFailure& failure, int descriptor,
                 std::size_t pieceBytes) noexcept {
    try {
        failure = {};
        const BridgeJSONValue::Object* members = head.objectValue();
        std::vector<const Listed*> lists;
        for (const Listed& list : givenLists) lists.push_back(&list);
        // Sorting pointers leaves the caller's vector as it was and copies no callbacks. It also
        // puts equal keys side by side, which the duplicate check below relies on.
        std::sort(lists.begin(), lists.end(), [](const Listed* a, const Listed* b) { return a->key < b->key; });
        bool refused = members == nullptr;
        for (std::size_t index = 0; !refused && index < lists.size(); ++index)
            refused = members->contains(lists[index]->key) || (index != 0 && lists[index - 1]->key == lists[index]->key);
        if (refused) {
            failure.message = listedHeadRefused;
            return false;
        }
        std::string out;
        // The quarter of slack is for the element that carries the buffer past the mark, since
        // size is checked only after appending: 262144 bytes reserve 327680.
        out.reserve(pieceBytes + pieceBytes / 4);
        const auto pass = [&](bool whole) {
            if (!whole && out.size() < pieceBytes) return true;
            // Set before the write, so begun is true even when the very first write fails.
            failure.begun = true;
            if (!ProtectedPipeWrite::writeResult(viewOf(out), descriptor)) {
                failure.message = listedWriteFailed;
                return false;
            }
            out.clear();
            return true;
        };
        // The members in the encoder's order (ascending bytes of their keys), each list in its place.
        bool first = true;
        const auto name = [&](std::string_view member) {
            if (!first) out += ',';
            first = false;
            out += BridgeJSON::encodeString(BridgeJSONValue(member));
            out += ':';
        };
        const auto list = [&](const Listed& listed) {
            name(listed.key);
            out += '[';
            for (std::size_t index = 0; index < listed.count; ++index) {
                if (index != 0) out += ',';
                out += BridgeJSON::encodeString(listed.element(index));
                if (!pass(false)) return false;
            }
            out += ']';
            return true;
        };
        std::size_t next = 0;
        out += '{';
        for (const auto& [member, value] : *members) {
            // Lists whose key sorts before this member go first. With head members "a" and "m" and
            // lists "c" and "z", the order is a, c, m, and the loop after this one adds z. Equal
            // keys were refused above, so a strict comparison is enough.
            for (; next < lists.size() && std::string_view(member) > lists[next]->key; ++next)
                if (!list(*lists[next])) return false;
            name(member);
            // Head members do not trigger a write themselves; their text waits for the next list
            // element or the final pass.
            out += BridgeJSON::encodeString(value);
        }
        for (; next < lists.size(); ++next)
            if (!list(*lists[next])) return false;
        out += "}\n";
        return pass(true);
    } catch (const std::exception& error) {
        try {
            // Copying the text can throw as well; it is swallowed because an exception leaving a
            // noexcept function would end the process.
            failure.message = error.what();
        } catch (...) {
        }
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace vantle::LaneResultOutput
