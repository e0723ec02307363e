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
#include <string_view>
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
// truncated recording), the header or a step lacks a member, a recorded
// state belongs to another device than the header names (a header glued to
// another device's steps), or was made with another pack than the header
// names.
std::optional<Recording> read_recording(const std::string& name);

// One change from a recorded value to the value now: where ("outputs[1].value",
// "driver.values.position") and both values as JSON text, "absent" for a
// member or element that is not there.
struct Change {
  std::string path;
  std::string was;
  std::string now;
  bool operator==(const Change&) const = default;
};

// Appends every change from `recorded` to `now` under `path`. Objects are
// compared by member name (their order is no change), arrays element by
// element in order, an element put in or taken out shown as that alone.
// Members named `ignore` are not compared, at any depth.
void collect_changes(const kovi::json::Value& recorded, const kovi::json::Value& now, const std::string& path,
                     std::vector<Change>& out, std::string_view ignore = {});

// "PATH WAS → NOW; ..." with long values shortened, for at most `shown`
// changes, then how many more.
std::string changes_text(const std::vector<Change>& changes, std::size_t shown = 8);

}  // namespace kovi_cli
