// Text made of pieces: some written here, some borrowed from text that
// outlives it, joined only once, where the whole is finally wanted. An answer that repeats most of a request's text (a
// driver state's configuration) is then copied once, not twice.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kovi::json {

class SplicedText {
 public:
  // Where written text goes; it stands after every piece borrowed so far.
  std::string& own() noexcept { return own_; }

  // A piece of other text, after everything so far.
  void borrow(std::string_view piece) {
    close_run();
    pieces_.push_back({piece.data(), 0, piece.size()});
  }

  std::size_t size() noexcept {
    close_run();
    std::size_t n = 0;
    for (const Piece& p : pieces_) n += p.size;
    return n;
  }

  // The whole text into `out`, which has room for size() bytes.
  void copy_to(char* out) noexcept {
    close_run();
    for (const Piece& p : pieces_) {
      std::memcpy(out, p.borrowed != nullptr ? p.borrowed : own_.data() + p.begin, p.size);
      out += p.size;
    }
  }

  std::string str() {
    std::string s(size(), '\0');
    copy_to(s.data());
    return s;
  }

 private:
  struct Piece {
    const char* borrowed;  // null: own_ from `begin`
    std::size_t begin;
    std::size_t size;
  };
  // The written text since the last piece becomes a piece.
  void close_run() {
    if (own_.size() > run_) pieces_.push_back({nullptr, run_, own_.size() - run_});
    run_ = own_.size();
  }

  std::string own_;
  std::size_t run_ = 0;
  std::vector<Piece> pieces_;
};

}  // namespace kovi::json
