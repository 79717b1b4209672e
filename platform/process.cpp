/*
 * Starts programs with posix_spawnp and turns the way they end into a result. Spawn prepares
 * redirections, signal state and the argument array, and hands back a pid that must be waited for
 * once. RunProgramFor waits on the calling thread, StartProgram on a detached one; RunProgram and
 * RunShellCommand reduce the result to 1 or 0. A failed start leaves started false and exit_code
 * -1.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// posix_spawn's resources, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
};

bool Spawn(const std::vector<std::string>& argv, const std::string& stdin_file, const std::string& stdout_file,
           const std::string& stderr_file, pid_t* pid) {
  if (argv.empty() || argv[0].empty()) return false;
  SpawnSetup setup;
  if (!stdin_file.empty() &&
      posix_spawn_file_actions_addopen(&setup.actions, 0, stdin_file.c_str(), O_RDONLY, 0) != 0)
    return false;
  if (!stdout_file.empty() && posix_spawn_file_actions_addopen(&setup.actions, 1, stdout_file.c_str(),
                                                               O_WRONLY | O_CREAT | O_TRUNC, 0644) != 0)
    return false;
  if (!stderr_file.empty()) {
    // Actions run in the order added, so descriptor 1 is already the output file here. Opening the
    // same path twice would give two offsets, and the streams would overwrite each other.
    const int failed = stderr_file == stdout_file
                           ? posix_spawn_file_actions_adddup2(&setup.actions, 1, 2)
                           : posix_spawn_file_actions_addopen(&setup.actions, 2, stderr_file.c_str(),
                                                              O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (failed != 0) return false;
  }
  // The console modes block SIGINT in every thread for their watcher; the
  // child must get the ordinary mask and handling back.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so both are set back to the default.
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attributes, &empty);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  // Without these flags the mask and the default set above are not applied.
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> words;
  words.reserve(argv.size() + 1);
  // The pointers refer to argv's own strings, which must outlive the spawn call; the null ends the
  // array.
  for (const std::string& w : argv) words.push_back(const_cast<char*>(w.c_str()));
  words.push_back(nullptr);
  return posix_spawnp(pid, words[0], &setup.actions, &setup.attributes, words.data(), environ) == 0;
}

}  // namespace

ProgramResult RunProgramFor(const std::vector<std::string>& argv, const std::string& stdin_file,
                            const std::string& stdout_file, const std::string& stderr_file) {
  ProgramResult result;
  pid_t pid = 0;
  if (!Spawn(argv, stdin_file, stdout_file, stderr_file, &pid)) return result;
  result.started = true;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  // If the wait fails, started stays true with exit_code -1, which RunProgram turns into 0.
  if (r != pid) return result;
  if (WIFSIGNALED(status)) {
    result.signalled = true;
  } else if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

int RunProgram(const std::vector<std::string>& argv, const std::string& stdin_file,
               const std::string& stdout_file, const std::string& stderr_file) {
  ProgramResult r = RunProgramFor(argv, stdin_file, stdout_file, stderr_file);
  return r.started && !r.signalled && (r.exit_code == 0 || r.exit_code == 1) ? 1 : 0;
}

int RunShellCommand(const std::string& shell_text) { return RunProgram({"/bin/sh", "-c", shell_text}); }

bool StartProgram(const std::vector<std::string>& argv) {
  pid_t pid = 0;
  if (!Spawn(argv, "", "", "", &pid)) return false;
  // The wait reaps the child, which would otherwise remain a zombie; pid is captured by value
  // because this function may return first.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

void EndProcessNow(int code) {
  // Covers C streams only: text still buffered in a std::ofstream is lost, since no destructors
  // run.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace platform
