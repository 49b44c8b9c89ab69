#pragma once
// sonilist-cli run from a test as a person runs it at the prompt, in a home folder of its own:
// nothing of the environment that points at the machine's user's files (their music folder, their
// players' libraries, their Sonilist library) reaches it. Its standard output and standard error
// come back apart, with how it ended. Needs SONILIST_CLI, the program's path (a test's
// DEFINITIONS).

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support/forked_child.h"

extern char** environ;

namespace test_support {

struct CliOptions {
  // The working folder; empty: the test's own.
  std::filesystem::path folder;
  // HOME (XDG_DATA_HOME and XDG_CONFIG_HOME are unset, so they follow it); empty: folder/home.
  std::filesystem::path home;
  // SONILIST_MEDIA_LIBRARY; unset when there is none.
  std::optional<std::string> library;
  // More variables, set after the above (LC_ALL=de_DE.UTF-8).
  std::vector<std::pair<std::string, std::string>> env;
  // A program and its arguments that the program runs under (strace ...); empty: none.
  std::vector<std::string> wrapper;
};

struct CliRun {
  ChildEnd end;
  std::string out;  // standard output
  std::string err;  // standard error
  bool exitedWith(int status) const { return end.exitedWith(status); }
};

// Runs `program` with args under the options; waits for its end.
inline CliRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const CliOptions& options = {}) {
  const std::filesystem::path folder =
      options.folder.empty() ? std::filesystem::current_path() : options.folder;
  const std::filesystem::path home = options.home.empty() ? folder / "home" : options.home;
  // Later settings of a variable win.
  std::map<std::string, std::optional<std::string>> changes = {
      {"HOME", home.string()},
      {"XDG_DATA_HOME", std::nullopt},
      {"XDG_CONFIG_HOME", std::nullopt},
      {"SONILIST_MEDIA_LIBRARY", options.library}};
  for (const auto& [name, value] : options.env) changes[name] = value;
  // The environment is made here: between fork and exec the child only calls what is safe there.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!changes.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  std::vector<std::string> argv = options.wrapper;
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp, envp;
  for (std::string& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string where = folder.string();

  CliRun run;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  ForkedChild child([&] {
    if (::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0 || ::chdir(where.c_str()) != 0) return 126;
    if (options.wrapper.empty()) {
      ::execve(argp[0], argp.data(), envp.data());
    } else {
      ::execvpe(argp[0], argp.data(), envp.data());
    }
    return 127;
  });
  ::close(out[1]);
  ::close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[k]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  run.end = child.wait();
  return run;
}

#ifdef SONILIST_CLI
// Runs sonilist-cli with args under the options; waits for its end.
inline CliRun RunCli(const std::vector<std::string>& args, const CliOptions& options = {}) {
  return RunProgram(SONILIST_CLI, args, options);
}
#endif

}  // namespace test_support
