#include "vazoreva/city_hash.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "vazoreva/type_id.h"

namespace VAzoreva {

namespace detail {

namespace {

using Pair = std::pair<uint64_t, uint64_t>;

constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr uint64_t k1 = 0xb492b66fbe98f273ULL;
constexpr uint64_t k2 = 0x9ae16a3b2f90404fULL;
constexpr uint64_t kMul = 0x9ddfea08eb382d69ULL;

// The hash is defined on little-endian loads, which are the x86-64 targets' native order.
uint64_t Fetch64(const char* p) {
    uint64_t result;
    std::memcpy(&result, p, sizeof(result));
    return result;
}

uint32_t Fetch32(const char* p) {
    uint32_t result;
    std::memcpy(&result, p, sizeof(result));
    return result;
}

uint64_t Rotate(uint64_t value, int shift) {
    return shift == 0 ? value : ((value >> shift) | (value << (64 - shift)));
}

uint64_t ShiftMix(uint64_t value) { return value ^ (value >> 47); }

uint64_t HashLen16(uint64_t u, uint64_t v, uint64_t mul) {
    uint64_t a = (u ^ v) * mul;
    a ^= (a >> 47);
    uint64_t b = (v ^ a) * mul;
    b ^= (b >> 47);
    b *= mul;
    return b;
}

uint64_t HashLen16(uint64_t u, uint64_t v) { return HashLen16(u, v, kMul); }

uint64_t HashLen0to16(const char* s, size_t length) {
    if (length >= 8) {
        const uint64_t mul = k2 + length * 2;
        const uint64_t a = Fetch64(s) + k2;
        const uint64_t b = Fetch64(s + length - 8);
        const uint64_t c = Rotate(b, 37) * mul + a;
        const uint64_t d = (Rotate(a, 25) + b) * mul;
        return HashLen16(c, d, mul);
    }
    if (length >= 4) {
        const uint64_t mul = k2 + length * 2;
        const uint64_t a = Fetch32(s);
        return HashLen16(length + (a << 3), Fetch32(s + length - 4), mul);
    }
    if (length > 0) {
        const auto a = static_cast<uint8_t>(s[0]);
        const auto b = static_cast<uint8_t>(s[length >> 1]);
        const auto c = static_cast<uint8_t>(s[length - 1]);
        const uint32_t y = static_cast<uint32_t>(a) + (static_cast<uint32_t>(b) << 8);
        const uint32_t z = static_cast<uint32_t>(length) + (static_cast<uint32_t>(c) << 2);
        return ShiftMix(y * k2 ^ z * k0) * k2;
    }
    return k2;
}

uint64_t HashLen17to32(const char* s, size_t length) {
    const uint64_t mul = k2 + length * 2;
    const uint64_t a = Fetch64(s) * k1;
    const uint64_t b = Fetch64(s + 8);
    const uint64_t c = Fetch64(s + length - 8) * mul;
    const uint64_t d = Fetch64(s + length - 16) * k2;
    return HashLen16(Rotate(a + b, 43) + Rotate(c, 30) + d, a + Rotate(b + k2, 18) + c, mul);
}

Pair WeakHashLen32WithSeeds(uint64_t w, uint64_t x, uint64_t y, uint64_t z, uint64_t a, uint64_t b) {
    a += w;
    b = Rotate(b + a + z, 21);
    const uint64_t c = a;
    a += x;
    a += y;
    b += Rotate(a, 44);
    return {a + z, b + c};
}

Pair WeakHashLen32WithSeeds(const char* s, uint64_t a, uint64_t b) {
    return WeakHashLen32WithSeeds(Fetch64(s), Fetch64(s + 8), Fetch64(s + 16), Fetch64(s + 24), a, b);
}

uint64_t HashLen33to64(const char* s, size_t length) {
    const uint64_t mul = k2 + length * 2;
    uint64_t a = Fetch64(s) * k2;
    uint64_t b = Fetch64(s + 8);
    const uint64_t c = Fetch64(s + length - 24);
    const uint64_t d = Fetch64(s + length - 32);
    const uint64_t e = Fetch64(s + 16) * k2;
    const uint64_t f = Fetch64(s + 24) * 9;
    const uint64_t g = Fetch64(s + length - 8);
    const uint64_t h = Fetch64(s + length - 16) * mul;
    const uint64_t u = Rotate(a + g, 43) + (Rotate(b, 30) + c) * 9;
    const uint64_t v = ((a + g) ^ d) + f + 1;
    const uint64_t w = __builtin_bswap64((u + v) * mul) + h;
    const uint64_t x = Rotate(e + f, 42) + c;
    const uint64_t y = (__builtin_bswap64((v + w) * mul) + g) * mul;
    const uint64_t z = e + f + c;
    a = __builtin_bswap64((x + z) * mul + y) + b;
    b = ShiftMix((z + a) * mul + d + h) * mul;
    return b + x;
}

}  // namespace

uint64_t CityHash64(const char* s, size_t length) {
    if (length <= 16) return HashLen0to16(s, length);
    if (length <= 32) return HashLen17to32(s, length);
    if (length <= 64) return HashLen33to64(s, length);

    // Longer inputs: hash the end first, then 64-byte chunks keeping 56 bytes of state.
    uint64_t x = Fetch64(s + length - 40);
    uint64_t y = Fetch64(s + length - 16) + Fetch64(s + length - 56);
    uint64_t z = HashLen16(Fetch64(s + length - 48) + length, Fetch64(s + length - 24));
    Pair v = WeakHashLen32WithSeeds(s + length - 64, length, z);
    Pair w = WeakHashLen32WithSeeds(s + length - 32, y + k1, x);
    x = x * k1 + Fetch64(s);

    size_t remaining = (length - 1) & ~static_cast<size_t>(63);
    do {
        x = Rotate(x + y + v.first + Fetch64(s + 8), 37) * k1;
        y = Rotate(y + v.second + Fetch64(s + 48), 42) * k1;
        x ^= w.second;
        y += v.first + Fetch64(s + 40);
        z = Rotate(z + w.first, 33) * k1;
        v = WeakHashLen32WithSeeds(s, v.second * k1, x + w.first);
        w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + Fetch64(s + 16));
        std::swap(z, x);
        s += 64;
        remaining -= 64;
    } while (remaining != 0);
    return HashLen16(HashLen16(v.first, w.first) + ShiftMix(y) * k1 + z, HashLen16(v.second, w.second) + x);
}

}  // namespace detail

TypeId ComputeTypeId(const char* name) { return detail::CityHash64(name, std::strlen(name)); }

uint64_t CalcHash64(const void* data, size_t length) {
    if (length == 0) throw std::runtime_error("Requires at least one byte");
    return detail::CityHash64(static_cast<const char*>(data), length);
}

}  // namespace VAzoreva
