// Records read as results of the engine: a record that fails to read is an
// engine error of kind Request carrying the toolkit's reason ("missing field
// `roles`"). Callers reading a request member add the member's name in front.
#pragma once

#include <string>
#include <utility>

#include "base/result.h"
#include "json/record.h"
#include "json/value.h"

namespace kovi {

// Reads a record of type T, copying what it keeps from `v`.
template <typename T>
Result<T> read_record(const json::Value& v) {
  T out{};
  std::string reason;
  if (!json::read_into(v, out, reason)) return request_error(std::move(reason));
  return out;
}

// Reads a record of type T, taking over what it keeps from `v`.
template <typename T>
Result<T> read_record(json::Value&& v) {
  T out{};
  std::string reason;
  if (!json::read_into(std::move(v), out, reason)) return request_error(std::move(reason));
  return out;
}

}  // namespace kovi
