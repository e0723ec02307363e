/*
 * Reads the configured rule pack files, merges them through the engine and installs the result
 * under a new generation-numbered id only when its FNV-1a digest differs from the set in use.
 * watch runs a thread that polls an inotify descriptor on each file's folder together with an
 * eventfd used to stop it, and calls the callback once events naming a pack file have been quiet
 * for 200 ms. stop signals the eventfd, joins the thread and closes both descriptors; the
 * destructor calls it.
 */
#include "packs.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>

#include "config.h"
#include "engine_client.h"
#include "json/reader.h"
#include "json/writer.h"
#include "shard.h"

namespace kovi::bridge {

namespace {

// Splits a path into folder and file name: rules.json gives {".", "rules.json"}, /a.json gives
// {"/", "a.json"}, p/a.json gives {"p", "a.json"}.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

Packs::~Packs() { stop(); }

bool Packs::load(const PackSet& current, PackSet& out, std::string& error) {
  std::vector<json::Value> packs;
  for (const std::string& file : files_) {
    auto text = read_file(file, error);
    if (!text) return false;
    json::ReadResult r = json::read(*text);
    if (!r.ok()) {
      error = file + ": " + r.error;
      return false;
    }
    packs.push_back(std::move(r.value));
  }
  json::Value rules;
  if (!engine::merge_rules(packs, rules, error)) {
    error = "the rule packs (" + std::to_string(files_.size()) + " files) are refused: " + error;
    return false;
  }
  const std::string text = json::to_json(rules);
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(fnv1a64(text)));
  out.digest = digest;
  // Same digest with an id already in use: that id is reused and nothing is installed. An empty
  // current, as at start, always installs.
  if (out.digest == current.digest && !current.rules_id.empty()) {
    out.rules_id = current.rules_id;
    return true;
  }
  {
    std::lock_guard lock(mutex_);
    // Each install gets a new id, kovi-bridge-packs-1 then -2 and so on; mutex_ guards the
    // counter.
    out.rules_id = "kovi-bridge-packs-" + std::to_string(++generation_);
  }
  if (!engine::install_rules(out.rules_id, rules, error)) {
    error = "the rule packs are refused: " + error;
    return false;
  }
  return true;
}

bool Packs::watch(std::function<void()> changed, std::string& error) {
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  stop_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (inotify_fd_ < 0 || stop_fd_ < 0) {
    error = std::string("cannot watch the rule packs: ") + std::strerror(errno);
    return false;
  }
  std::set<std::string> names;
  std::set<std::string> folders;
  for (const std::string& file : files_) {
    auto [folder, name] = split_path(file);
    names.insert(name);
    // Files in one folder share one watch, while names collects every file name whatever its
    // folder.
    if (!folders.insert(folder).second) continue;
    if (::inotify_add_watch(inotify_fd_, folder.c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM) < 0) {
      error = "cannot watch " + folder + ": " + std::strerror(errno);
      return false;
    }
  }
  thread_ = std::thread([this, names, changed = std::move(changed)] {
    bool pending = false;
    for (;;) {
      pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      // Waits without a timeout until an event arrives, then with 200 ms timeouts while a change
      // is pending, so each further event restarts the quiet period.
      const int n = ::poll(fds, 2, pending ? 200 : -1);
      if (fds[1].revents & POLLIN) return;
      if (n == 0 && pending) {
        // Quiet for 200 ms after a change: the save is complete.
        pending = false;
        changed();
        continue;
      }
      if (!(fds[0].revents & POLLIN)) continue;
      alignas(inotify_event) char buffer[16384];
      for (;;) {
        const ssize_t got = ::read(inotify_fd_, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
          // Only events naming a watched file count, compared by name alone, so a same-named file
          // in another watched folder also counts; events without a name are skipped.
          if (e->len > 0 && names.count(e->name) > 0) pending = true;
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
    }
  });
  return true;
}

void Packs::stop() {
  if (stop_fd_ >= 0) {
    const std::uint64_t one = 1;
    // Makes the eventfd readable, which ends the watcher's loop at its next poll.
    [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
  // Resetting to -1 makes a second stop, such as the destructor's after an explicit one, do
  // nothing.
  inotify_fd_ = stop_fd_ = -1;
}

}  // namespace kovi::bridge
