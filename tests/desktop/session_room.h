#pragma once

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/desktop/child_process.h"

namespace window {

// What a desktop session starts and makes for one test, and takes down when
// it goes: its servers, ended in the reverse of the order they started in,
// each given `grace` seconds after SIGTERM before SIGKILL, then two scratch
// folders, the desktop's and the program's, removed. The program itself the
// session stops first, since how it ends is what some tests check; declared
// before a session's other members, the room goes after them.
class SessionRoom {
 public:
  // Makes the folders under /tmp, the desktop's named after `desktop`.
  SessionRoom(const std::string& desktop, int grace) : grace_(grace) {
    std::string dir = "/tmp/sketch-" + desktop + "-XXXXXX";
    std::string program = "/tmp/sketch-program-XXXXXX";
    if (!mkdtemp(dir.data()) || !mkdtemp(program.data())) return;
    dir_ = dir;
    programDir_ = program;
  }
  ~SessionRoom() {
    for (auto server = servers_.rbegin(); server != servers_.rend(); ++server) End(*server);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    if (!programDir_.empty()) std::filesystem::remove_all(programDir_, ignored);
  }
  SessionRoom(const SessionRoom&) = delete;
  SessionRoom& operator=(const SessionRoom&) = delete;

  // Whether both folders could be made.
  bool Made() const { return !programDir_.empty(); }
  const std::string& Dir() const { return dir_; }
  const std::string& ProgramDir() const { return programDir_; }

  // `server`, to be ended with the room; returned as given.
  pid_t Keep(pid_t server) {
    if (server > 0) servers_.push_back(server);
    return server;
  }
  // Ends `server` now.
  void Stop(pid_t server) {
    Forget(server);
    End(server);
  }
  // A server that ended and was waited for: not to be signalled again.
  void Forget(pid_t server) { std::erase(servers_, server); }

 private:
  void End(pid_t server) const {
    if (server <= 0) return;
    kill(server, SIGTERM);
    child::WaitForExit(server, grace_);
  }

  int grace_;
  std::string dir_;
  std::string programDir_;
  std::vector<pid_t> servers_;
};

}  // namespace window
