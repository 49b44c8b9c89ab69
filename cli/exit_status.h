#pragma once
// The exit status of sonilist-cli, as its --help and man page list them, for the run and the copy
// of marked files alike.

namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitAborted = 130;  // 128 + SIGINT, as a shell reports a process ended by Ctrl+C

}  // namespace cli
