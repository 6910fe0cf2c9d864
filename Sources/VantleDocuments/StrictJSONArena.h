#pragma once

// The arena of a read document. Internal to VantleDocuments: the value releases it, the reader
// fills it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "VantleDocuments/StrictJSONValue.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

namespace vantle {

// The block that holds a whole read document: texts, members, elements and container headers,
// carved one after another out of large chunks. Nothing placed here owns anything outside it,
// so freeing the chunks frees the document; no destructor runs per value. Outside the anonymous
// namespace, with a name of its own, since the reader (a friend of the value types, so named in
// vantle) holds one by reference.
class StrictJSONDocumentBlock final : public strict_json_detail::Shared {
public:
    // `wipes`: the document holds a secret, and every chunk is wiped before it is freed.
    StrictJSONDocumentBlock(std::size_t firstChunk, bool wipes) : nextChunk_(std::max<std::size_t>(firstChunk, 4096)), wipes_(wipes) {}

    void* allocate(std::size_t size, std::size_t alignment) {
        std::size_t offset = (used_ + alignment - 1) & ~(alignment - 1);
        if (chunk_ == nullptr || offset + size > capacity_) {
            grow(size + alignment);
            offset = (used_ + alignment - 1) & ~(alignment - 1);
        }
        used_ = offset + size;
        return chunk_ + offset;
    }

private:
    struct ChunkHeader {
        ChunkHeader* previous;
        std::size_t size;
    };
    ChunkHeader* last_ = nullptr;
    std::uint8_t* chunk_ = nullptr;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    std::size_t nextChunk_;
    bool wipes_;

    ~StrictJSONDocumentBlock() override {
        while (last_ != nullptr) {
            ChunkHeader* previous = last_->previous;
            if (wipes_) wipeBytes(reinterpret_cast<std::uint8_t*>(last_) + 16, last_->size);
            ::operator delete(static_cast<void*>(last_));
            last_ = previous;
        }
    }

    void grow(std::size_t atLeast) {
        const std::size_t size = std::max(nextChunk_, atLeast);
        void* memory = ::operator new(sizeof(ChunkHeader) + 16 + size);
        auto* header = static_cast<ChunkHeader*>(memory);
        header->previous = last_;
        header->size = size;
        last_ = header;
        chunk_ = static_cast<std::uint8_t*>(memory) + 16;
        static_assert(sizeof(ChunkHeader) <= 16);
        used_ = 0;
        capacity_ = size;
        nextChunk_ = size * 2;
    }
};

}  // namespace vantle
