#include "zantik/hex_field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace zantik {
namespace {

struct HexCase {
  std::string_view text;
  std::int32_t expected;
};

void PrintTo(const HexCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class HexToLongTest : public testing::TestWithParam<HexCase> {};

TEST_P(HexToLongTest, ReadsField) {
  EXPECT_EQ(HexToLong(GetParam().text), GetParam().expected)
      << "field \"" << GetParam().text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Fields, HexToLongTest,
    testing::Values(
        // Plain fields as they come out of a frame.
        HexCase{"0a2", 162}, HexCase{"fff", 4095}, HexCase{"7fff", 32767},
        HexCase{"0001a2b3", 107187}, HexCase{"FFF", 4095},
        // 16-bit two's complement: the value decides, not the number of digits.
        HexCase{"8000", -32768}, HexCase{"ffff", -1}, HexCase{"0000ffff", -1},
        HexCase{"00010000", 65536},
        // 32-bit two's complement above FFFF.
        HexCase{"80000000", INT32_MIN}, HexCase{"ffffffff", -1}, HexCase{"7fffffff", INT32_MAX},
        // Prefixes in either case; a prefix alone reads nothing.
        HexCase{"0x1f", 31}, HexCase{"0X1F", 31}, HexCase{"&h1f", 31}, HexCase{"&H1f", 31},
        HexCase{"0x", 0}, HexCase{"&h", 0},
        // Reading stops at the first non-digit; nothing readable is 0.
        HexCase{"1z3", 1}, HexCase{"12g4", 18}, HexCase{"zz", 0}, HexCase{"", 0}, HexCase{"g", 0},
        // Blanks, tabs and line feeds between digits are skipped; a CR is not.
        HexCase{"1 f", 31}, HexCase{"1\tf", 31}, HexCase{"1\nf", 31}, HexCase{"1\rf", 1},
        // More than eight significant digits cannot be read; leading zeros are not significant.
        HexCase{"100000000", 0}, HexCase{"fffffffff", 0}, HexCase{"000000001", 1},
        HexCase{"0x0000000000ff", 255}));

// The 32-bit reading differs only where the value fits 16 bits with its top bit set.
class HexToLong32Test : public testing::TestWithParam<HexCase> {};

TEST_P(HexToLong32Test, ReadsFieldWithoutFolding) {
  EXPECT_EQ(HexToLong32(GetParam().text), GetParam().expected)
      << "field \"" << GetParam().text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Fields, HexToLong32Test,
                         testing::Values(HexCase{"00008000", 32768}, HexCase{"0000ffff", 65535},
                                         HexCase{"8000", 32768}, HexCase{"00007fff", 32767},
                                         HexCase{"0001a2b3", 107187},
                                         HexCase{"80000000", INT32_MIN}, HexCase{"ffffffff", -1},
                                         HexCase{"0x8000", 32768}, HexCase{"8z00", 8},
                                         HexCase{"", 0}, HexCase{"100000000", 0}));

}  // namespace
}  // namespace zantik
