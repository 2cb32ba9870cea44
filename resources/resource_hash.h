#pragma once

#include <cstdint>

// The 32-bit hash that selects an embedded resource by its identifier:
// h = h * 31 + c over the bytes up to the terminating zero, where each byte is
// taken as a signed 8-bit value (bytes from 128 up count as negative) and the
// arithmetic wraps modulo 2^32. A null or empty identifier hashes to 0.
constexpr std::uint32_t resourceIdentifierHash(const char* identifier) noexcept {
  std::uint32_t h = 0;

  if (identifier == nullptr) return h;

  for (; *identifier != 0; ++identifier) {
    const auto c = static_cast<std::int32_t>(static_cast<signed char>(*identifier));
    // Converting the signed byte to uint32 is itself modulo 2^32, so a
    // negative byte is added as 2^32 + c, which is the wrapped sum.
    h = h * 31u + static_cast<std::uint32_t>(c);
  }

  return h;
}
