// The rule packs: read from their files, layered in order (the engine's
// merge_rules, the first file the base), installed in the engine under a
// new id for each new content, and watched for changes (inotify on their
// folders, so that an editor's save by renaming a new file over the old
// one counts).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kovi::bridge {

struct PackSet {
  std::string rules_id;  // the engine's id for the installed packs
  std::string digest;    // of the layered pack's text (FNV-1a 64, hex)
};

class Packs {
 public:
  explicit Packs(std::vector<std::string> files) : files_(std::move(files)) {}
  ~Packs();
  Packs(const Packs&) = delete;
  Packs& operator=(const Packs&) = delete;

  // Reads and layers the files; when the result differs from `current`
  // (by digest), installs it under a new id. False with the reason, naming
  // the file, when a file does not read or the engine refuses the packs.
  bool load(const PackSet& current, PackSet& out, std::string& error);

  // Calls `changed` (on the watcher's thread) once a burst of changes to
  // the files has settled for 200 ms.
  bool watch(std::function<void()> changed, std::string& error);
  void stop();

 private:
  std::vector<std::string> files_;
  std::mutex mutex_;
  unsigned generation_ = 0;
  int inotify_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace kovi::bridge
