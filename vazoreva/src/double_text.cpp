#include "vazoreva/double_text.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace VAzoreva::detail {

namespace {

// A finite double is m * 2^e with m below 2^53, and 10^k = 5^k * 2^k: m * 5^k, shifted by
// e + k, stays below 2^128 over the range the exact path covers, so one wide multiply and one
// shift (or one division by 5^k for large values) give the 17 digits and the exact remainder
// that decides their rounding.
using Wide = unsigned __int128;

constexpr uint64_t kSeventeenDigitsMin = 10000000000000000u;   // 10^16
constexpr uint64_t kSeventeenDigitsEnd = 100000000000000000u;  // 10^17
constexpr int kMaxPow5 = 55;                                   // 5^55 < 2^128 < 5^56

struct Pow5Table {
    Wide values[kMaxPow5 + 1] = {};
    constexpr Pow5Table() {
        values[0] = 1;
        for (int i = 1; i <= kMaxPow5; ++i) values[i] = values[i - 1] * 5;
    }
};
constexpr Pow5Table kPow5;

struct DigitPairs {
    char text[200] = {};
    constexpr DigitPairs() {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr DigitPairs kDigitPairs;

int BitWidth(Wide n) {
    const auto high = static_cast<uint64_t>(n >> 64);
    return high != 0 ? 64 + std::bit_width(high) : std::bit_width(static_cast<uint64_t>(n));
}

// m * 2^e * 10^k as a floor and the exact fraction left over, remainder / divisor.
struct Scaled {
    Wide quotient;
    Wide remainder;
    Wide divisor;
};

// n * 2^shift, exactly, as a Scaled; false where it does not fit.
bool ShiftExactly(Wide n, int shift, Scaled& out) {
    if (shift >= 0) {
        if (BitWidth(n) + shift > 128) return false;
        out = {n << shift, 0, 1};
        return true;
    }
    // The remainder is below the divisor, so twice it still fits for shifts up to 127.
    if (-shift > 127) return false;
    const Wide divisor = Wide{1} << -shift;
    out = {n >> -shift, n & (divisor - 1), divisor};
    return true;
}

bool Scale(uint64_t m, int e, int k, Scaled& out) {
    if (k > kMaxPow5 || -k > kMaxPow5) return false;
    if (k >= 0) {
        if (std::bit_width(m) + BitWidth(kPow5.values[k]) > 128) return false;
        return ShiftExactly(Wide{m} * kPow5.values[k], e + k, out);
    }
    // m * 2^(e+k) / 5^-k, with the power of two applied first, so it must not lose bits.
    const int shift = e + k;
    if (shift < 0 || std::bit_width(m) + shift > 128) return false;
    const Wide n = Wide{m} << shift;
    const Wide divisor = kPow5.values[-k];
    out = {n / divisor, n % divisor, divisor};
    return true;
}

// floor(b * log10(2)) for the binary exponents of doubles, at most one off near the points
// where it changes.
int FloorLog10Pow2(int binaryExponent) { return (binaryExponent * 78913) >> 18; }

// The value rounded to 17 significant digits (ties to even): digits in [10^16, 10^17) and x,
// the decimal exponent of the first digit.
bool ToSeventeenDigits(uint64_t m, int e, uint64_t& digits, int& x) {
    // The value is below 2^(bit width + e), so this guess is the decimal exponent or one above
    // it: starting high, the first power of five tried is never larger than the one needed, so a
    // value near the lower end of the range is not refused for a guess that was one too low.
    x = FloorLog10Pow2(std::bit_width(m) + e);
    for (int attempt = 0; attempt < 3; ++attempt) {
        Scaled scaled;
        if (!Scale(m, e, 16 - x, scaled)) return false;
        if (scaled.quotient < kSeventeenDigitsMin) {
            --x;
            continue;
        }
        if (scaled.quotient >= kSeventeenDigitsEnd) {
            ++x;
            continue;
        }
        digits = static_cast<uint64_t>(scaled.quotient);
        const Wide twice = scaled.remainder << 1;
        if (twice > scaled.divisor || (twice == scaled.divisor && (digits & 1) != 0)) ++digits;
        if (digits == kSeventeenDigitsEnd) {
            digits = kSeventeenDigitsMin;
            ++x;
        }
        return true;
    }
    return false;
}

void WritePair(uint32_t n, char* out) { std::memcpy(out, kDigitPairs.text + 2 * n, 2); }

void WriteEightDigits(uint32_t n, char* out) {
    const uint32_t high = n / 10000;
    const uint32_t low = n % 10000;
    WritePair(high / 100, out);
    WritePair(high % 100, out + 2);
    WritePair(low / 100, out + 4);
    WritePair(low % 100, out + 6);
}

void WriteSeventeenDigits(uint64_t n, char* out) {
    const auto high = static_cast<uint32_t>(n / 100000000);
    out[0] = static_cast<char>('0' + high / 100000000);
    WriteEightDigits(high % 100000000, out + 1);
    WriteEightDigits(static_cast<uint32_t>(n % 100000000), out + 9);
}

char* Copy(const char* from, int n, char* out) {
    std::memcpy(out, from, static_cast<size_t>(n));
    return out + n;
}

// The %g layout of 17 digits whose first has decimal exponent x.
char* Layout(uint64_t digits, int x, char* out) {
    char d[17];
    WriteSeventeenDigits(digits, d);
    int n = 17;
    while (d[n - 1] == '0') --n;
    if (x >= 0 && x <= 16) {
        const int whole = x + 1;
        out = Copy(d, whole, out);
        if (n <= whole) return out;
        *out++ = '.';
        return Copy(d + whole, n - whole, out);
    }
    if (x < 0 && x >= -4) {
        *out++ = '0';
        *out++ = '.';
        std::memset(out, '0', static_cast<size_t>(-x - 1));
        return Copy(d, n, out + (-x - 1));
    }
    *out++ = d[0];
    if (n > 1) {
        *out++ = '.';
        out = Copy(d + 1, n - 1, out);
    }
    *out++ = 'e';
    *out++ = x < 0 ? '-' : '+';
    // Two digits always: Scale takes powers of five up to 5^55 only, so |x| stays below 100.
    WritePair(static_cast<uint32_t>(x < 0 ? -x : x), out);
    return out + 2;
}

}  // namespace

char* FormatDouble17Exact(double value, char* out) {
    const auto bits = std::bit_cast<uint64_t>(value);
    const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
    // Zeros and subnormals (biased 0), infinities and NaNs (0x7ff) are left to the general path.
    if (biased == 0 || biased == 0x7ff) return nullptr;
    const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    const int e = biased - 1075;
    uint64_t digits = 0;
    int x = 0;
    if (!ToSeventeenDigits(m, e, digits, x)) return nullptr;
    if ((bits >> 63) != 0) *out++ = '-';
    return Layout(digits, x, out);
}

char* FormatDouble17(double value, char* out) {
    if (char* end = FormatDouble17Exact(value, out)) return end;
    return std::to_chars(out, out + kDouble17Room, value, std::chars_format::general, 17).ptr;
}

}  // namespace VAzoreva::detail
