// A broken invariant: a caller handed over a value of a shape the code
// relies on never seeing (a description that was not normalised, a DP map
// that is not an object). It is not a failure of the request but a fault
// of the engine, so it unwinds to the host boundary, which answers
// "engine panic".
#pragma once

#include <stdexcept>

namespace kovi {

class InternalFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace kovi
