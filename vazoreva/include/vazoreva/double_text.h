#pragma once

#include <cstddef>

namespace VAzoreva::detail {

// The most FormatDouble17 writes: a sign, 17 digits, a point and "e-308".
inline constexpr size_t kDouble17Room = 32;

// A finite double as printf "%.17g" writes it in the C locale (the text of std::to_chars with
// chars_format::general and precision 17): the value correctly rounded to 17 significant digits,
// ties to even, trailing zeros dropped, fixed notation for decimal exponents -4 to 16 and
// d.ddde+XX otherwise. Writes at most kDouble17Room bytes at out and returns the end.
char* FormatDouble17(double value, char* out);

// The integer-arithmetic path of FormatDouble17 alone, exact for magnitudes from about 1e-16 to
// 1e47. Returns nullptr, with out's bytes meaning nothing, for a value outside that range, a
// zero or a value that is not finite.
char* FormatDouble17Exact(double value, char* out);

}  // namespace VAzoreva::detail
