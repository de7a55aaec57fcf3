#pragma once
// The bytes of a log file as the text the decoder reads. Windows editors mark their files: a
// UTF-8 file may start with a byte order mark, which is no character of the first line, and
// "Unicode" means UTF-16 behind its own mark. Both are read as the window reads them; every
// other file passes through byte for byte.

#include <cstdint>
#include <string>
#include <string_view>

namespace zantik {

// Converts a file handed over in pieces of any size.
class TextFileDecoder {
 public:
  // The text of the next bytes. The view stays valid until the next call.
  std::string_view Feed(std::string_view bytes);
  // The end of the file: what was held back (a lone last byte of UTF-16 becomes U+FFFD).
  std::string_view Finish();

 private:
  enum class Encoding : std::uint8_t { kUnknown, kBytes, kUtf16Le, kUtf16Be };

  std::string_view Utf16(std::string_view bytes);
  void AppendUnit(char16_t unit);

  Encoding encoding_ = Encoding::kUnknown;
  std::string start_;       // the first bytes, until the mark is told
  std::string out_;         // converted text
  int odd_byte_ = -1;       // a UTF-16 unit's first byte, waiting for its second
  char16_t high_unit_ = 0;  // a high surrogate waiting for its low one
};

}  // namespace zantik
