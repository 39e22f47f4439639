#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "vazoreva/stream.h"

namespace vokra::test {

// A source whose bytes arrive as they are read, as a connection's do: it knows how many remain
// (claimed: a peer's announced length, which the bytes it holds may not reach), has some of them
// at hand to hand out in place, and brings more to hand only when a read waits for them or
// BringToHand asks. It notes what a read asked of it, so that a test sees where bytes went and
// how far its hand grew.
class ArrivingReader final : public VAzoreva::StreamReader {
public:
    struct Read {
        const void* into;
        size_t size;
        size_t notAtHand;  // how many of the bytes had to be waited for
    };

    ArrivingReader(std::vector<uint8_t> bytes, size_t atHand, size_t claimed = SIZE_MAX)
        : _bytes(std::move(bytes)),
          _claimed(claimed == SIZE_MAX ? _bytes.size() : claimed),
          _handEnd(std::min(atHand, _bytes.size())) {
        largestHand = _handEnd;
    }

    bool Read(void* data, size_t n) override {
        if (n > GetNumBytesRemaining()) return false;
        reads.push_back({data, n, n - std::min(n, GetNumBytesAtHand())});
        // A source that ends early fails the read that waits for bytes beyond its end.
        if (n > _bytes.size() - _position) return false;
        if (n != 0) std::memcpy(data, _bytes.data() + _position, n);
        _position += n;
        _handEnd = std::max(_handEnd, _position);
        return true;
    }
    size_t GetNumBytesRemaining() const override { return _claimed - _position; }
    size_t GetNumBytesAtHand() const override { return _handEnd - _position; }
    size_t BringToHand(size_t n) override {
        broughtToHand.push_back(n);
        _handEnd = std::max(_handEnd, _position + std::min(n, _bytes.size() - _position));
        largestHand = std::max(largestHand, GetNumBytesAtHand());
        return GetNumBytesAtHand();
    }
    const uint8_t* ReadInPlace(size_t n) override {
        if (n > GetNumBytesAtHand()) return nullptr;
        const uint8_t* at = _bytes.data() + _position;
        _position += n;
        return at;
    }

    size_t GetNumBytesRead() const { return _position; }

    std::vector<struct Read> reads;
    std::vector<size_t> broughtToHand;
    size_t largestHand = 0;

private:
    std::vector<uint8_t> _bytes;
    size_t _claimed;
    size_t _position = 0;
    size_t _handEnd;
};

}  // namespace vokra::test
