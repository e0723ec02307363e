// The cache of driver configurations. A state's leading members (device,
// block, plans, adapter, switches, own blocks, assembly, covers) are what
// creation fixed, and the host sends them back unchanged with every step:
// the cache keeps them as the engine wrote them, together with the same
// read and checked, so that a step whose state starts with exactly that
// text reads only the run-time members that follow. The bindings' counters
// ("total", "last_ts") change inside the assembly on every counted report;
// the cache knows where they stand and reads just them.
//
// A state is found by a keyed hash of its first bytes and confirmed by
// comparing every byte of the configuration, so a collision costs a miss,
// never a wrong answer. A configuration is kept the second time a state
// with its first bytes is written (a device stepped once more), so states
// seen once cost nothing. The cache is an accelerator only: an answer is
// the same, byte for byte, with it and without it, and the engine keeps no
// per-device state that changes a result.
//
// It holds at most a number of bytes (default 64 MiB; the environment
// variable KOVI_CONFIG_CACHE_BYTES, read on first use, sets another; 0
// turns the cache off), counting each configuration as its text and an
// estimate of what reading it built; the oldest unused configurations go
// first. Threads share it through sixteen independently locked parts, and
// each thread remembers the configuration it used last, so a device
// stepped again and again takes no lock at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "json/spliced_text.h"

namespace kovi::driver {

// A configuration as the cache holds it.
struct CachedConfiguration {
  // The state's text from its "{" to the end of the value of "covers".
  std::string text;
  // The places of the bindings' counters in `text`: for each binding, in
  // the assembly's order, the value of "total", then that of "last_ts".
  struct Hole {
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Hole> holes;
  // The counters as `text` holds them, read.
  std::vector<BindingCounter> counters;
  std::size_t covers_at = 0;  // where the value of "covers" starts in `text`
  std::shared_ptr<const FixedParts> parts;
  // The machines' configurations (each machine is {"config", "state"} in
  // the "machines" member, further on): their text and the same read.
  struct MachineConfiguration {
    std::string text;
    std::shared_ptr<const json::Value> value;
  };
  std::vector<MachineConfiguration> machines;
  std::size_t bytes = 0;  // what it counts toward the bound
};

// A state found in the cache: the configuration, the bindings' counters as
// this state holds them, and where the configuration ends in the text. The
// configuration stays alive until the thread looks for one again: the
// thread remembers the configuration it found last, so that stepping a
// device touches nothing that other threads write.
struct CachedState {
  const CachedConfiguration* configuration = nullptr;
  std::vector<BindingCounter> counters;
  std::size_t end = 0;
};

// The configuration of the state that starts at text[pos] (its "{"),
// nested in `depth` containers, when the cache holds it.
std::optional<CachedState> find_configuration(std::string_view text, std::size_t pos, int depth);

// Offers a state the engine wrote to the cache: `text` starts with it (its
// "{") and may go on after it.
void remember_configuration(std::string_view text);

// The machines of a state found as `configuration`, from the text of its
// "machines" member (carried unread): each machine's configuration text
// must be the one held, and only its state is read, nested in `depth`
// containers. False when the text is anything else.
bool read_cached_machines(const CachedConfiguration& configuration, std::string_view text, int depth,
                          std::vector<machine::Machine>& out);

// Writes the state `d` (found in the cache as `configuration`) as the
// engine writes every state: the configuration's text with the bindings'
// counters written into it (and the covers written anew when the step
// changed them), then the run-time members.
void write_cached_state(const Driver& d, const CachedConfiguration& configuration, json::SplicedText& out);

// The bytes the cache may hold; 0 turns it off and empties it.
void set_config_cache_capacity(std::size_t bytes);
std::size_t config_cache_capacity();

// Forgets every configuration held.
void clear_config_cache();

// What the cache holds now (configurations and counted bytes), and how
// many states the calling thread found in it so far.
struct ConfigCacheUse {
  std::size_t configurations = 0;
  std::size_t bytes = 0;
  std::uint64_t found_by_thread = 0;
};
ConfigCacheUse config_cache_use();

}  // namespace kovi::driver
