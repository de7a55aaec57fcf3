#include "zantik/cw/pointed_tone.h"

#include <charconv>
#include <system_error>

namespace zantik::cw {

std::optional<double> ParsePointedTone(std::string_view text) {
  double hz = 0;
  // Fixed notation: "7e2" is no way to write a tone. "inf" and "nan" fall outside the band.
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), hz, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size() || !CanPointAt(hz)) {
    return std::nullopt;
  }
  return hz;
}

}  // namespace zantik::cw
