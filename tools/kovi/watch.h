// --watch: a command run again on every save of the files it reads, for
// the edit loop of a rule-pack author (change the pack, see the new
// timeline or findings at once).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli.h"

namespace kovi_cli {

// Runs `round` now and again after every change of one of `files`, until
// interrupted (Ctrl-C, SIGTERM, SIGHUP: exit 0).
//
// The directories of the files are watched with inotify, not the files
// themselves: editors save by writing a new file and renaming it over the
// old one, which a watch on the old file would not see. A burst of events
// (a save is often several) starts one round, once the directory has been
// quiet for a moment. Each round runs in a child process, so that a pack
// that brings the run down (or a round that fails) leaves the watcher
// waiting for the next save; on a terminal the screen is cleared first.
// After each round one line on standard error gives its exit status, its
// time and the files watched.
//
// Standard input ("-") cannot be watched, and a directory that cannot be
// watched is refused: exit 2 after saying why.
int watch(const Flags& flags, const std::vector<std::string>& files, const std::function<int()>& round);

}  // namespace kovi_cli
