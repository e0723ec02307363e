#include "watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "terminal.h"

namespace kovi_cli {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A burst of events ends when the directories have been quiet this long;
// a writer that never stops still gets a round this often.
constexpr int kQuietMs = 40;
constexpr auto kLongestBurst = std::chrono::milliseconds(1000);

constexpr std::uint32_t kEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

// What the watcher does with the events read so far.
enum class Heard { Nothing, Change, Gone };

class Watcher {
 public:
  Watcher(std::string command, std::function<int()> round) : command_(std::move(command)), round_(std::move(round)) {}
  ~Watcher() {
    if (inotify_ >= 0) close(inotify_);
    if (signals_ >= 0) close(signals_);
  }

  bool start(const std::vector<std::string>& files);
  int loop();

 private:
  bool add(const fs::path& file);
  Heard read_events();
  // Waits for a change of a watched file and for the burst it starts to
  // end; false when a signal asks to stop (or the watch ended).
  bool wait_for_change();
  // Runs one round in a child process; false when a signal asks to stop.
  bool run_round();
  void say(const std::string& text, bool bad = false) const;

  std::string command_;
  std::function<int()> round_;
  int inotify_ = -1;
  int signals_ = -1;
  std::map<int, std::set<std::string>> names_;  // watch -> file names in its directory
  std::map<int, std::string> directories_;      // watch -> the directory, for messages
  std::vector<std::string> shown_;              // the files as given, for the status line
  int status_ = kOk;                            // to exit with when the watch ends on its own
};

bool Watcher::add(const fs::path& file) {
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const int wd = inotify_add_watch(inotify_, dir.c_str(), kEvents | IN_ONLYDIR);
  if (wd < 0) {
    std::cerr << command_ << ": cannot watch " << dir.string() << " (" << std::strerror(errno) << ")\n";
    return false;
  }
  names_[wd].insert(file.filename().string());
  directories_[wd] = dir.string();
  return true;
}

bool Watcher::start(const std::vector<std::string>& files) {
  for (const std::string& f : files)
    if (f == "-") {
      std::cerr << command_ << ": --watch needs files; standard input cannot be watched\n";
      return false;
    }
  // Signals that end the watch are read from a descriptor, beside the
  // file events; SIGCHLD tells that a round is over.
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  signals_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (signals_ < 0 || inotify_ < 0) {
    std::cerr << command_ << ": cannot watch files (" << std::strerror(errno) << ")\n";
    return false;
  }
  std::set<std::string> seen;
  for (const std::string& f : files) {
    if (!seen.insert(f).second) continue;
    shown_.push_back(fs::path(f).filename().string());
    if (!add(f)) return false;
    // A link is changed where it points too.
    std::error_code ec;
    if (fs::is_symlink(f, ec)) {
      const fs::path target = fs::weakly_canonical(f, ec);
      if (!ec && !add(target)) return false;
    }
  }
  return true;
}

Heard Watcher::read_events() {
  alignas(inotify_event) char buffer[16384];
  Heard heard = Heard::Nothing;
  for (;;) {
    const ssize_t n = read(inotify_, buffer, sizeof buffer);
    if (n <= 0) return heard;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        heard = Heard::Change;
      } else if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        auto dir = directories_.find(e->wd);
        if (dir != directories_.end()) {
          say(command_ + ": " + dir->second + " was moved or removed; no longer watching", true);
          return Heard::Gone;
        }
      } else if (e->len > 0) {
        auto names = names_.find(e->wd);
        if (names != names_.end() && names->second.count(e->name)) heard = Heard::Change;
      }
    }
  }
}

// Whether the signal descriptor holds a signal that ends the watch; a
// SIGCHLD is taken off it and said through `child`.
bool stop_signal(int fd, bool* child = nullptr) {
  signalfd_siginfo info;
  bool stop = false;
  while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGCHLD) {
      if (child) *child = true;
    } else {
      stop = true;
    }
  }
  return stop;
}

bool Watcher::wait_for_change() {
  pollfd fds[2] = {{inotify_, POLLIN, 0}, {signals_, POLLIN, 0}};
  bool changed = false;
  Clock::time_point first{};
  for (;;) {
    const int timeout = changed ? kQuietMs : -1;
    const int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) return false;
    if (fds[1].revents & POLLIN) {
      if (stop_signal(signals_)) return false;
    }
    if (ready == 0) return true;  // quiet again after a change
    if (fds[0].revents & POLLIN) {
      const Heard h = read_events();
      if (h == Heard::Gone) {
        status_ = kMisused;
        return false;
      }
      if (h == Heard::Change && !changed) {
        changed = true;
        first = Clock::now();
      }
    }
    if (changed && Clock::now() - first >= kLongestBurst) return true;
  }
}

void Watcher::say(const std::string& text, bool bad) const {
  const bool painted = colour() && isatty(STDERR_FILENO) == 1;
  std::cerr << (painted ? "\x1b[" + std::string(bad ? "31" : "2") + "m" + text + "\x1b[0m" : text) << std::endl;
}

bool Watcher::run_round() {
  if (isatty(STDOUT_FILENO) == 1) std::cout << "\x1b[H\x1b[2J\x1b[3J";
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  const Clock::time_point began = Clock::now();
  int status = 0;
  const pid_t child = fork();
  if (child < 0) {
    // No child to run it in: run it here.
    status = round_();
    std::cout.flush();
    status = W_EXITCODE(status, 0);
  } else if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int code = written(round_());
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(code);
  } else {
    pollfd fd{signals_, POLLIN, 0};
    for (;;) {
      if (waitpid(child, &status, WNOHANG) == child) break;
      bool exited = false;
      if (poll(&fd, 1, -1) > 0 && stop_signal(signals_, &exited)) {
        // Asked to stop while a round runs (Ctrl-C reaches the round
        // too): end the round, then the watch.
        kill(child, SIGTERM);
        waitpid(child, &status, 0);
        return false;
      }
    }
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
  const std::time_t now = std::time(nullptr);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", std::localtime(&now));
  std::string files;
  for (const std::string& f : shown_) files += (files.empty() ? "" : ", ") + f;
  std::string outcome;
  bool bad = false;
  if (WIFSIGNALED(status)) {
    outcome = std::string("the run was ended by signal ") + std::to_string(WTERMSIG(status)) + " (" +
              strsignal(WTERMSIG(status)) + ")";
    bad = true;
  } else {
    outcome = "exit " + std::to_string(WEXITSTATUS(status));
  }
  say(command_ + ": " + outcome + " after " + std::to_string(ms) + " ms at " + clock + "; watching " + files +
          " (Ctrl-C stops)",
      bad);
  return true;
}

int Watcher::loop() {
  while (run_round() && wait_for_change()) {
  }
  // After a ^C the terminal's prompt starts on a line of its own.
  if (status_ == kOk && isatty(STDERR_FILENO) == 1) std::cerr << std::endl;
  return status_;
}

}  // namespace

int watch(const Flags& flags, const std::vector<std::string>& files, const std::function<int()>& round) {
  Watcher w(flags.command, round);
  if (!w.start(files)) return kMisused;
  return w.loop();
}

}  // namespace kovi_cli
