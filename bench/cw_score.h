#pragma once
// Scoring a copy of the beacon against what was keyed, shared by the quality tools.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace zantik::bench {

// Upper case, without spaces or line breaks: what is left to compare of a copy.
inline std::string Letters(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

// Characters inserted, dropped or changed between the two (Levenshtein).
inline std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The fewest edits that turn some stretch of `copy` into `keyed`: how well an untimed copy (one
// that says nothing of when it heard what) holds a frame. 0 when the frame stands in it.
inline std::size_t BestMatchDistance(std::string_view keyed, std::string_view copy) {
  // Edit distance with a free start and a free end in `copy`.
  std::vector<std::size_t> row(copy.size() + 1, 0);
  for (std::size_t i = 1; i <= keyed.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= copy.size(); ++j) {
      const std::size_t above = row[j];
      row[j] =
          std::min({row[j] + 1, row[j - 1] + 1, diagonal + (keyed[i - 1] == copy[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return *std::min_element(row.begin(), row.end());
}

}  // namespace zantik::bench
