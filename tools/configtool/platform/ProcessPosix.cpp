/*
 * Answers who this process is and what its terminal offers through POSIX calls. The console,
 * standard input and the server's reads need no translation here, so those calls change nothing.
 */
#include "configtool/platform/Platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <sys/ioctl.h>
#include <unistd.h>

// Who this process is, and the terminal and command line it was given.
namespace configtool::platform
{
std::string ProcessId()
{
  return std::to_string(::getpid());
}

std::string HostName()
{
  char name[256] = {};
  return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : "an unknown host";
}

bool ProcessEnded(long long id)
{
  // Signal 0 only probes; EPERM means the process lives under another user, so only ESRCH counts
  // as ended.
  return ::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

bool IsTerminal(std::FILE* stream)
{
  return ::isatty(::fileno(stream)) != 0;
}

std::size_t TerminalColumns()
{
  winsize size{};
  return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

std::vector<std::string> CommandLineWords(int argc, char** argv)
{
  // Skips argv[0]; with argc 0 the range is empty.
  return {argv + std::min(argc, 1), argv + argc};
}

void PrepareConsole() {}

void BinaryStandardInput() {}

std::string AsServerReads(std::string bytes)
{
  return bytes;
}
} // namespace configtool::platform
