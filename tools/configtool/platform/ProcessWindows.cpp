/*
 * Answers the same process and terminal questions through Win32 calls, and does the translation
 * POSIX needs none of. The command line is read as UTF-16 and turned to UTF-8, standard input is
 * set to binary, and bytes are reshaped to what the C runtime's text mode would give the server.
 */
#include "configtool/platform/Platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "configtool/Text.h"

// Who this process is, and the console and command line it was given.
namespace configtool::platform
{
namespace fs = std::filesystem;

std::string ProcessId()
{
  return std::to_string(GetCurrentProcessId());
}

std::string HostName()
{
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  return GetComputerNameA(name, &size) != 0 ? std::string(name, size) : "an unknown host";
}

bool ProcessEnded(long long id)
{
  HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (handle == nullptr)
  {
    // Only an invalid-parameter failure, as for an id no process holds, means ended; access denied
    // means a process still runs.
    return GetLastError() == ERROR_INVALID_PARAMETER;
  }
  // A zero timeout only polls: the handle is signalled once the process has exited.
  const bool ended = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
  CloseHandle(handle);
  return ended;
}

bool IsTerminal(std::FILE* stream)
{
  if (_isatty(_fileno(stream)) == 0)
  {
    return false;
  }
  HANDLE console = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // A console that refuses virtual terminal processing cannot show escape sequences, so it counts
  // as no terminal.
  return GetConsoleMode(console, &mode) != 0 &&
         SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::size_t TerminalColumns()
{
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) != 0)
  {
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
  }
  return 80;
}

// From the system's wide text, so that names in any language reach the file
// functions intact.
std::vector<std::string> CommandLineWords(int /*argc*/, char** /*argv*/)
{
  std::vector<std::string> words;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i)
  {
    words.push_back(Utf8(fs::path(wide[i])));
  }
  LocalFree(wide);
  return words;
}

void PrepareConsole()
{
  SetConsoleOutputCP(CP_UTF8);
}

void BinaryStandardInput()
{
  _setmode(_fileno(stdin), _O_BINARY);
}

std::string AsServerReads(std::string bytes)
{
  std::size_t out = 0;
  // Compacts in place, since out never passes in. For "A\r\nB\r\x1AC" the CR before LF is dropped,
  // the lone CR is kept, and reading stops at the Ctrl-Z, leaving "A\nB\r".
  for (std::size_t in = 0; in < bytes.size(); ++in)
  {
    if (bytes[in] == '\x1A')
    {
      break;
    }
    if (bytes[in] == '\r' && in + 1 < bytes.size() && bytes[in + 1] == '\n')
    {
      continue;
    }
    bytes[out++] = bytes[in];
  }
  bytes.resize(out);
  return bytes;
}
} // namespace configtool::platform
