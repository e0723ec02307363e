// Recordings: a simulation kept so that it can be run again and compared,
// which is how a rule pack author proves that a change to the pack alters
// nothing they did not mean to.
//
// A recording is JSON Lines. The first line is the header:
//   {"recording": 1, "fingerprint": F, "device": D, "options": O, "driver": S}
// (F the pack's fingerprint, S the driver state created for D with O); each
// further line is one step, in order, timer expiries included:
//   {"at": T, "input": I, "outputs": [...], "driver": S}   or
//   {"at": T, "input": I, "error": MESSAGE}
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "json/value.h"

namespace kovi_cli {

kovi::json::Value recording_header(const Host& host, const kovi::json::Value& options);
kovi::json::Value recording_step(const HostStep& step);

struct Recording {
  kovi::json::Value header;
  std::vector<kovi::json::Value> steps;
  std::vector<std::size_t> lines;  // the file line of each step
};

// Reads a recording; nothing, after saying on standard error which file
// and line is wrong, when it cannot be read, a line is not JSON (a
// truncated recording), the header or a step lacks a member, or a recorded
// state was made with another pack than the header names.
std::optional<Recording> read_recording(const std::string& name);

// The first place where `now` differs from `recorded`, as
// "PATH: recorded X, now Y"; nothing when they are the same. Members
// named `ignore` (at any depth) are not compared.
std::optional<std::string> first_difference(const kovi::json::Value& recorded, const kovi::json::Value& now,
                                            std::string_view ignore = {});

}  // namespace kovi_cli
