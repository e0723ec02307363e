// Property names: what a layout row's name text becomes as a key of the
// descriptor's "props".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json/value.h"
#include "platform/text_hash.h"

namespace kovi::assembly {

// The base name of a text: lower-cased (full Unicode mapping), then every
// character that is not an ASCII digit or letter a-z replaced by one "_";
// "prop" when that is empty. Linear in the text's length.
std::string property_base(std::string_view text);

// Names properties of one descriptor. A name is the base of the text when
// "props" does not have it and it is not "available"; otherwise the base
// with "_2", "_3", ... appended, the first that is free. The namer
// remembers, per base, how far the suffixes are known to be taken, so
// naming many properties alike stays linear; "props" must only grow while
// one namer names for it.
class PropertyNamer {
 public:
  std::string name(std::string_view text, const json::Value& props);

 private:
  std::unordered_map<std::string, std::uint64_t, TextHash, std::equal_to<>> next_suffix_;
};

}  // namespace kovi::assembly
