#include "platform/nearest_name.h"

#include <algorithm>
#include <vector>

#include "platform/ascii.h"

namespace kovi {

namespace {

// Names longer than this are not compared: a suggestion for them is not
// worth a quadratic cost on hostile input.
constexpr std::size_t kLongestCompared = 64;

// The edits a word of `length` bytes may be away from a name for the name
// to be suggested: one for short words, two from six bytes, three from
// twelve.
std::size_t allowed_edits(std::size_t length) noexcept { return length < 6 ? 1 : length < 12 ? 2 : 3; }

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit) noexcept {
  const std::size_t n = a.size(), m = b.size();
  if ((n > m ? n - m : m - n) > limit) return limit + 1;
  // Three rows of the optimal string alignment table: two back, one back,
  // this one.
  std::vector<std::size_t> before(m + 1), previous(m + 1), row(m + 1);
  for (std::size_t j = 0; j <= m; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    row[0] = i;
    std::size_t smallest = row[0];
    for (std::size_t j = 1; j <= m; ++j) {
      const bool same = ascii_lower(a[i - 1]) == ascii_lower(b[j - 1]);
      std::size_t d = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && ascii_lower(a[i - 1]) == ascii_lower(b[j - 2]) &&
          ascii_lower(a[i - 2]) == ascii_lower(b[j - 1]))
        d = std::min(d, before[j - 2] + 1);
      row[j] = d;
      smallest = std::min(smallest, d);
    }
    if (smallest > limit) return limit + 1;
    std::swap(before, previous);
    std::swap(previous, row);
  }
  return std::min(previous[m], limit + 1);
}

void NearestName::consider(std::string_view name) {
  if (name.empty() || name == word_ || word_.size() > kLongestCompared || name.size() > kLongestCompared) return;
  const std::size_t limit = allowed_edits(word_.size());
  // Case is ignored, so a name that differs only in case is at 0 edits.
  const std::size_t d = edit_distance(word_, name, limit);
  if (d > limit) return;
  if (!best_ || d < best_distance_) {
    best_ = std::string(name);
    best_distance_ = d;
  }
}

std::string NearestName::suggestion() const {
  return best_ ? "; did you mean `" + *best_ + "`?" : std::string();
}

}  // namespace kovi
