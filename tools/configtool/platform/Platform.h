#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the operating systems do differently, and nothing else: a handle on
// an open file or folder, and the few calls made through one. Files in a
// server's folder are reached by a name in a folder held open, never
// through a link and never by a wait: a folder's owner may be someone the
// tool does not trust. Every failure is a Failure, its message made here:
// what was being done, to what, and the system's reason.
namespace configtool
{
class Failure : public std::runtime_error
{
public:
  enum class Kind
  {
    Plain,
    Folder,  // the server's folder takes no file: its place in the cluster file helps
    Link,    // a link below it that the tool does not follow: likewise
    Changed, // a file changed while it was read
  };
  Failure(const std::string& message, std::string reason, Kind kind = Kind::Plain)
      : std::runtime_error(message), reason_(std::move(reason)), kind_(kind)
  {
  }
  explicit Failure(const std::string& message, Kind kind = Kind::Plain)
      : Failure(message, message, kind)
  {
  }
  // The system's own words, for a message framed otherwise.
  [[nodiscard]] const std::string& Reason() const { return reason_; }
  [[nodiscard]] Kind What() const { return kind_; }

private:
  std::string reason_;
  Kind kind_;
};

namespace platform
{
// Whether the commands the tool prints are for the Windows shells rather
// than a POSIX one.
#if defined(_WIN32)
inline constexpr bool WindowsShells = true;
#else
inline constexpr bool WindowsShells = false;
#endif

// An open file or folder (a descriptor, or a Windows handle), closed when
// destroyed.
class Handle
{
public:
  Handle() = default;
  explicit Handle(std::intptr_t native) : native_(native) {}
  ~Handle();
  Handle(Handle&& other) noexcept : native_(other.native_) { other.native_ = -1; }
  Handle& operator=(Handle&& other) noexcept
  {
    Handle gone(std::move(*this));
    std::swap(native_, other.native_);
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  [[nodiscard]] bool IsOpen() const { return native_ != -1; }
  [[nodiscard]] std::intptr_t Native() const { return native_; }

private:
  std::intptr_t native_ = -1;
};

// A folder held open, and its path for messages (and, on Windows, for the
// calls that take one: holding it open keeps it from being moved away).
struct Folder
{
  Handle Open;
  std::filesystem::path Path;
};

struct Identity
{
  std::uint64_t Device = 0;
  std::uint64_t Node = 0;
  bool operator==(const Identity&) const = default;
};

struct FileStatus
{
  enum class Type
  {
    Missing,
    Regular,
    Folder,
    Link,
    Other, // a pipe, a device, a socket
  };
  Type Kind = Type::Missing;
  Identity Id;
  std::uintmax_t Size = 0;
  std::int64_t Written = 0; // nanoseconds since 1970: the contents
  std::int64_t Changed = 0; // nanoseconds since 1970: the contents or the file's own record
  std::uint32_t Owner = 0;  // user and group ids, and permissions; none on Windows
  std::uint32_t Group = 0;
  std::uint32_t Mode = 0;
  std::uint64_t Links = 1; // its names: another is a hard link, which anyone may have made
  // Whether the user running the tool, or the system's administrators,
  // own it; and who does, in words.
  bool OwnedByTrusted = false;
  std::string OwnerName;

  bool operator==(const FileStatus&) const = default;
};

// Opens a folder by its path, links followed: a path the operator gives.
Folder OpenFolder(const std::filesystem::path& path);
// A folder in a folder, never through a link.
Folder OpenFolderIn(const Folder& in, const std::string& name);
// What stands at a name in a folder, a link as a link.
FileStatus Look(const Folder& in, const std::string& name);
// Where a link at a name in a folder leads, as it is written.
std::string ReadLink(const Folder& in, const std::string& name);

enum class Access
{
  Read,      // an existing file, for reading
  Lock,      // made if missing and readable to all, for writing where that is allowed
  CreateNew, // a new file only this user may read, for writing
};
// A file at a name in a folder: never through a link, and never waiting for
// a writer, as opening a pipe would. For Lock, none (a handle not open)
// where the file is missing and the folder takes no file.
Handle OpenFile(const Folder& in, const std::string& name, Access access);
// A file by its path, links followed, without waiting: the operator's own.
Handle OpenPath(const std::filesystem::path& path);

FileStatus Status(const Handle& file);
FileStatus StatusAt(const std::filesystem::path& path);
// Up to `most` bytes from the file's start; its path names it in messages.
std::string Read(const Handle& file, std::size_t most, const std::filesystem::path& path);
// Writes all the bytes and flushes them to disk; the folder names the file.
void WriteFlushed(const Handle& file, std::string_view bytes, const Folder& in);
// Gives a file the owner, group and permissions of `like`, never the
// set-user-ID or set-group-ID bits; or, with none, the permissions a new
// file gets by default. On Windows a file takes its folder's.
void GiveOwnerAndMode(const Handle& file, const FileStatus* like, const std::filesystem::path& of);

// Renames atomically, replacing what stands at `to`, and flushes the folder.
void Rename(const Folder& from, const std::string& name, const Folder& to, const std::string& as);
// A second name for a file; false where the file system has no such names.
bool Link(const Folder& from, const std::string& name, const Folder& to, const std::string& as);
// Removes a name; one that is not there is no fault.
void Remove(const Folder& in, const std::string& name);
// The names in a folder, `most` of them at the most.
std::vector<std::string> Names(const Folder& in, std::size_t most);
// Whether another program holds the file open so that it cannot be
// replaced (Windows); never elsewhere.
bool HeldOpen(const Folder& in, const std::string& name);

enum class LockAttempt
{
  Locked,
  Busy, // another process holds it
};
// Locks an open file until Unlock, or until it is closed.
LockAttempt TryLock(const Handle& file, bool exclusive, const std::filesystem::path& path);
void Unlock(const Handle& file);
// Replaces what a file holds with `text`, as far as this process may write
// it; a lock file's record of its holder.
void Overwrite(const Handle& file, std::string_view text);

std::string ProcessId();
std::string HostName();
// Whether a process of this machine has ended.
bool ProcessEnded(long long id);

// Whether a stream is a terminal that takes colours and a line redrawn in
// place (on Windows, once asked to read escape sequences).
bool IsTerminal(std::FILE* stream);
// Columns of the terminal behind standard error, or the usual 80.
std::size_t TerminalColumns();

// The command line as UTF-8, and a console that shows UTF-8.
std::vector<std::string> CommandLineWords(int argc, char** argv);
void PrepareConsole();
// Standard input as the bytes come, line ends untranslated.
void BinaryStandardInput();
// The bytes as the server's own file functions give them: on Windows, text
// mode turns each CR LF into LF and ends at a Ctrl-Z.
std::string AsServerReads(std::string bytes);
} // namespace platform
} // namespace configtool
