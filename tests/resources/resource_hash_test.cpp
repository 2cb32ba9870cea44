/*
 * Checks resourceIdentifierHash against hand-worked values. Each HashCase runs as one instance of
 * a parameterised test, named after its label, and two plain tests cover null or empty input and
 * stopping at the first zero byte. The expected values follow h = h * 31 + b, with each byte b
 * taken as signed and the sum wrapping modulo 2^32.
 */
#include "resources/resource_hash.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>

namespace {
// label serves both as the failure-message text (PrintTo) and as the source of the generated test
// name.
struct HashCase {
  const char* label;
  std::string identifier;
  std::uint32_t expected;
};

// Worked by hand (and for the longer ones with arbitrary-precision integers
// reduced modulo 2^32), each byte as a signed 8-bit value.
const HashCase hashCases[] = {
    {"one letter", "a", 97u},
    {"two letters", "ab", 97u * 31u + 98u},               // 3105
    {"byte 0x80 counts as -128", "\x80", 4294967168u},    // 2^32 - 128
    {"byte 0xff counts as -1", "a\xff", 97u * 31u - 1u},  // 3006
    {"negative then positive", "\xff\x01", 4294967266u},  // -31 + 1, modulo 2^32
    {"wraps past 2^32", "zzzzzzz", 215481018u},           // 122 * (31^7 - 1) / 30 = 111884630714
    {"identifier with a digit", "_1492_Quadrata_lim_TTF", 4276581503u},
    {"image identifier", "info_png", 178274072u},
    {"high byte inside a long text", "Oakenshade_amp\xe9", 3031167513u},
};

// GoogleTest finds this overload by argument-dependent lookup, so a failure prints the case's
// label instead of its raw bytes.
void PrintTo(const HashCase& hashCase, std::ostream* out) { *out << hashCase.label; }

class ResourceHash : public testing::TestWithParam<HashCase> {};

TEST_P(ResourceHash, MatchesWorkedValue) {
  EXPECT_EQ(resourceIdentifierHash(GetParam().identifier.c_str()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(WorkedValues, ResourceHash, testing::ValuesIn(hashCases), [](const auto& info) {
  std::string name;
  // Test names allow only letters, digits and underscores, so every other character becomes '_';
  // "byte 0x80 counts as -128" becomes "byte_0x80_counts_as__128". The cast to unsigned char keeps
  // std::isalnum defined for bytes above 0x7f.
  for (const char c : std::string(info.param.label)) name += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return name;
});

TEST(ResourceHash, NullAndEmptyIdentifiersHashToZero) {
  EXPECT_EQ(resourceIdentifierHash(nullptr), 0u);
  EXPECT_EQ(resourceIdentifierHash(""), 0u);
}

TEST(ResourceHash, StopsAtTheTerminatingZero) {
  const char text[] = {'a', 'b', 0, 'c', 0};
  // The array holds a zero after "ab", so the trailing 'c' must not affect the hash.
  EXPECT_EQ(resourceIdentifierHash(text), resourceIdentifierHash("ab"));
}
}  // namespace
