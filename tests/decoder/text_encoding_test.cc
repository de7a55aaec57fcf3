/*
 * Checks that TextFileDecoder turns a text file's bytes into UTF-8 text. A leading UTF-8 or UTF-16
 * mark chooses the decoding and is dropped, while unmarked bytes pass through unchanged. Broken or
 * truncated UTF-16 becomes the replacement character. Every case is decoded twice, once whole and
 * once a byte per Feed, so a mark or code unit split across calls must give the same text.
 */
#include "zantik/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zantik {
namespace {

using namespace std::string_view_literals;

// The text of a whole file, handed over at once and a byte at a time.
std::string Whole(std::string_view bytes) {
  TextFileDecoder decoder;
  std::string text(decoder.Feed(bytes));
  // Finish hands over whatever Feed held back, as in the cases where only the start of a mark or
  // half a UTF-16 unit arrived.
  text += decoder.Finish();
  return text;
}
std::string ByteByByte(std::string_view bytes) {
  TextFileDecoder decoder;
  std::string text;
  for (const char c : bytes) text += decoder.Feed(std::string_view(&c, 1));
  text += decoder.Finish();
  return text;
}

TEST(TextFileDecoderTest, MarkedFilesReadAsTheirTextOthersAsTheyAre) {
  const struct {
    std::string_view name;
    std::string_view bytes;
    std::string_view text;
  } cases[] = {
      {"plain", "QX0Z G7 A01\r\n", "QX0Z G7 A01\r\n"},
      {"UTF-8 mark", "\xEF\xBB\xBFqx0z\n", "qx0z\n"},
      {"UTF-8 mark only", "\xEF\xBB\xBF", ""},
      {"mark inside the text stays", "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
      {"the start of a mark is text", "\xEF\xBB", "\xEF\xBB"},
      {"Latin-1 byte", "\xFF\x41", "\xFF\x41"},
      {"empty", "", ""},
      {"UTF-16 LE", "\xFF\xFEq\0x\0\r\0\n\0\xA0\0"sv, "qx\r\n\xC2\xA0"},
      {"UTF-16 BE", "\xFE\xFF\0q\0x\x20\x28"sv, "qx\xE2\x80\xA8"},
      {"UTF-16 surrogate pair", "\xFF\xFE\x3D\xD8\x61\xDE"sv, "\xF0\x9F\x99\xA1"},
      {"UTF-16 lone surrogate", "\xFF\xFE\x3D\xD8q\0"sv, "\xEF\xBF\xBDq"},
      {"UTF-16 cut short", "\xFF\xFEq\0x"sv, "q\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Whole(c.bytes), c.text) << c.name;
    EXPECT_EQ(ByteByByte(c.bytes), c.text) << c.name;
  }
}

}  // namespace
}  // namespace zantik
