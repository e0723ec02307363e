// The known name closest to a misspelt one, so that a message can say
// "did you mean `get`?" for "gett". Closeness is the number of single-byte
// edits (insert, delete, replace, swap of two neighbours) between the two
// names with ASCII letters lowered; a name counts as close when few edits
// relative to its length separate it from the word, and a case-only
// difference is closest of all.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kovi {

// The edits between `a` and `b`, ASCII letters lowered; stops counting
// beyond `limit` (returns limit + 1).
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit) noexcept;

// Keeps the closest of the names offered to it; ties go to the first.
class NearestName {
 public:
  explicit NearestName(std::string_view word) : word_(word) {}

  void consider(std::string_view name);

  template <typename Names>
  NearestName& consider_all(const Names& names) {
    for (const auto& n : names) consider(std::string_view(n));
    return *this;
  }

  // The closest name, when one is close enough to suggest.
  std::optional<std::string> best() const { return best_; }

  // "; did you mean `x`?" for the closest name, or "" when none is close.
  std::string suggestion() const;

 private:
  std::string_view word_;
  std::optional<std::string> best_;
  std::size_t best_distance_ = 0;
};

// "; did you mean `x`?" with the name of `names` closest to `word`, or "".
template <typename Names>
std::string did_you_mean(std::string_view word, const Names& names) {
  NearestName n(word);
  n.consider_all(names);
  return n.suggestion();
}

}  // namespace kovi
