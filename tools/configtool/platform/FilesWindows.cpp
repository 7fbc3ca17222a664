/*
 * The Windows side of the same platform layer, built on CreateFileW with each name joined to its
 * folder's path, as the comment below describes. A Handle keeps the HANDLE as an integer, with -1
 * standing for INVALID_HANDLE_VALUE. StatusOf fills FileStatus from the handle's file information
 * and its owner's security identifier. Opens that must not pass through a reparse point add
 * FILE_FLAG_OPEN_REPARSE_POINT, and NoLink then refuses the handle if its status says Link. Locks
 * cover one byte far past the text, Rename retries while a reader blocks it, and GiveOwnerAndMode
 * does nothing.
 */
#include "configtool/platform/Platform.h"

#include <chrono>
#include <thread>

#include <windows.h>

#include <aclapi.h>

#include "configtool/Text.h"

// Windows has no calls relative to a folder's handle: names are joined to
// the folder's path, and the folder is held open without sharing its
// deletion, so that nobody can move it away and put something else there
// while the tool works in it. A reparse point (a symbolic link, a junction)
// is opened as itself, never followed.
namespace configtool::platform
{
namespace
{
namespace fs = std::filesystem;
// Sharing read, write and delete, so this open takes nothing away from other openers.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Native(const Handle& handle)
{
  return reinterpret_cast<HANDLE>(handle.Native());
}

Handle Wrapped(HANDLE handle)
{
  // INVALID_HANDLE_VALUE becomes -1, the value the destructor treats as nothing open.
  return Handle(handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle));
}

HANDLE Create(const fs::path& path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// The default error is GetLastError as it stands when Fail is called, so Fail must come straight
// after the failing call.
[[noreturn]] void Fail(const std::string& doing, const fs::path& what, DWORD error = GetLastError(),
                       Failure::Kind kind = Failure::Kind::Plain)
{
  const std::string reason = std::system_category().message(static_cast<int>(error));
  throw Failure(doing + " " + Utf8(what) + ": " + reason, reason, kind);
}

fs::path In(const Folder& folder, const std::string& name)
{
  return folder.Path / PathFromUtf8(name);
}

std::int64_t Nanoseconds(LARGE_INTEGER time)
{
  // Windows times count 100-nanosecond ticks from their own epoch; the constant is the seconds to
  // the Unix epoch in ticks, so the result is nanoseconds since the Unix epoch, as on POSIX.
  constexpr std::int64_t Since1601 = 11644473600LL * 10'000'000;
  return (time.QuadPart - Since1601) * 100;
}

// Whether the user running the tool, or the Administrators group, owns the
// file; and who does.
void OwnerOf(HANDLE handle, FileStatus& status)
{
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // If the owner cannot be read, the status keeps its defaults.
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS)
  {
    return;
  }
  HANDLE token = nullptr;
  char buffer[256] = {};
  DWORD size = 0;
  // The tool's own user comes from its process token; if that fails, only the Administrators test
  // below can set the flag.
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) != 0)
  {
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0)
    {
      status.OwnedByTrusted = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) != 0;
    }
    CloseHandle(token);
  }
  status.OwnedByTrusted =
      status.OwnedByTrusted || IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
  wchar_t name[256] = {};
  wchar_t domain[256] = {};
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use{};
  // Only the account name is used, not its domain; an owner with no known account is shown as
  // "another user".
  status.OwnerName = LookupAccountSidW(nullptr, owner, name, &name_size, domain, &domain_size, &use)
                         ? Utf8(fs::path(name))
                         : "another user";
  // The owner SID points into the descriptor, so the descriptor is freed only after its last use.
  LocalFree(descriptor);
}

FileStatus StatusOf(HANDLE handle)
{
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandle(handle, &info) == 0 ||
      GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0)
  {
    Fail("cannot look at", "a file");
  }
  FileStatus status;
  // The reparse test comes first, so a link to a folder reports Link; GetFileType tells disk files
  // apart from pipes and devices.
  status.Kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FileStatus::Type::Link
                : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileStatus::Type::Folder
                : GetFileType(handle) == FILE_TYPE_DISK ? FileStatus::Type::Regular
                                                        : FileStatus::Type::Other;
  // Volume serial number and 64-bit file index together play the part of device and inode.
  status.Id = {info.dwVolumeSerialNumber,
               (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32U) | info.nFileIndexLow};
  status.Size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32U) | info.nFileSizeLow;
  status.Links = info.nNumberOfLinks;
  status.Written = Nanoseconds(basic.LastWriteTime);
  status.Changed = Nanoseconds(basic.ChangeTime);
  OwnerOf(handle, status);
  return status;
}

// The range locked lies far past any text the file holds, so that a locked
// file can still be read for its holder's name.
OVERLAPPED LockedRange()
{
  OVERLAPPED range{};
  // OffsetHigh 0x40000000 puts the locked byte at 0x40000000 × 2^32 = 2^62, beyond any text the
  // file could hold.
  range.OffsetHigh = 0x40000000;
  return range;
}

Handle Opened(HANDLE handle, const fs::path& path)
{
  if (handle == INVALID_HANDLE_VALUE)
  {
    Fail("cannot open", path);
  }
  return Wrapped(handle);
}

// A reparse point is refused, as a link is elsewhere.
Handle NoLink(Handle handle, const fs::path& path)
{
  if (!handle.IsOpen())
  {
    Fail("cannot open", path);
  }
  // An open that did not follow the reparse point reports it as Link here, so a link named in the
  // file's place is refused.
  if (StatusOf(Native(handle)).Kind == FileStatus::Type::Link)
  {
    // ERROR_CANT_ACCESS_FILE supplies the reason in the message.
    Fail("cannot open", path, ERROR_CANT_ACCESS_FILE);
  }
  return handle;
}

// Opened as itself, never through a reparse point.
Handle OpenedAsItself(const fs::path& path, DWORD access, DWORD share, DWORD disposition,
                      DWORD flags)
{
  return NoLink(
      Wrapped(Create(path, access, share, disposition, flags | FILE_FLAG_OPEN_REPARSE_POINT)),
      path);
}
} // namespace

Handle::~Handle()
{
  if (native_ != -1)
  {
    CloseHandle(reinterpret_cast<HANDLE>(native_));
  }
}

Folder OpenFolder(const fs::path& path)
{
  return {
      Opened(Create(path.empty() ? fs::path(".") : path, FILE_READ_ATTRIBUTES | READ_CONTROL,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS),
             path),
      path};
}

Folder OpenFolderIn(const Folder& in, const std::string& name)
{
  const fs::path path = name == "." ? in.Path : In(in, name);
  Handle handle =
      OpenedAsItself(path, FILE_READ_ATTRIBUTES | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  // A name that is something other than a folder is refused with ERROR_DIRECTORY's reason.
  if (StatusOf(Native(handle)).Kind != FileStatus::Type::Folder)
  {
    Fail("cannot open", path, ERROR_DIRECTORY);
  }
  return {std::move(handle), path};
}

FileStatus Look(const Folder& in, const std::string& name)
{
  const Handle handle =
      Wrapped(Create(In(in, name), FILE_READ_ATTRIBUTES | READ_CONTROL, ShareAll, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
  if (!handle.IsOpen())
  {
    const DWORD error = GetLastError();
    // A missing name or missing folder gives an empty status, as ENOENT does on POSIX.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
    {
      return {};
    }
    Fail("cannot look at", In(in, name), error);
  }
  return StatusOf(Native(handle));
}

// The system follows the link to its end; the path it ends at.
std::string ReadLink(const Folder& in, const std::string& name)
{
  // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows the link chain, so the final path is
  // where it ends, not the link's own text.
  const Handle handle = Wrapped(Create(In(in, name), FILE_READ_ATTRIBUTES, ShareAll, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS));
  wchar_t target[MAX_PATH * 4] = {};
  const DWORD size = handle.IsOpen() ? GetFinalPathNameByHandleW(Native(handle), target,
                                                                 MAX_PATH * 4, FILE_NAME_NORMALIZED)
                                     : 0;
  // A size at or above the buffer is the length the path needs, not the path itself.
  if (size == 0 || size >= MAX_PATH * 4)
  {
    Fail("cannot read the link", In(in, name));
  }
  std::wstring text(target, size);
  if (text.rfind(L"\\\\?\\", 0) == 0)
  {
    text.erase(0, 4);
  }
  return Utf8(fs::path(text));
}

Handle OpenFile(const Folder& in, const std::string& name, Access access)
{
  const fs::path path = In(in, name);
  constexpr DWORD ReadOnly = GENERIC_READ | READ_CONTROL;
  constexpr DWORD ReadWrite = ReadOnly | GENERIC_WRITE;
  if (access == Access::CreateNew)
  {
    // Share mode 0 with CREATE_NEW: the open fails if the name exists, and nobody else can open
    // the file while this handle holds it.
    return OpenedAsItself(path, ReadWrite, 0, CREATE_NEW, 0);
  }
  if (access == Access::Lock)
  {
    Handle handle =
        Wrapped(Create(path, ReadWrite, ShareAll, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT));
    // Read at once, before any other call changes it; OPEN_ALWAYS creates the file if it is
    // missing.
    const DWORD error = GetLastError();
    // Success, or any error other than write access refused, goes to NoLink, which throws for a
    // failed open and refuses a reparse point.
    if (handle.IsOpen() || (error != ERROR_ACCESS_DENIED && error != ERROR_WRITE_PROTECT))
    {
      return NoLink(std::move(handle), path);
    }
    Handle reading =
        Wrapped(Create(path, ReadOnly, ShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
    // A missing file with no right to create it gives an empty Handle instead of a failure.
    if (!reading.IsOpen() && GetLastError() == ERROR_FILE_NOT_FOUND)
    {
      return {}; // missing, and the folder takes no file
    }
    return NoLink(std::move(reading), path);
  }
  return OpenedAsItself(path, ReadOnly, ShareAll, OPEN_EXISTING, 0);
}

Handle OpenPath(const fs::path& path)
{
  return Opened(Create(path, GENERIC_READ | READ_CONTROL, ShareAll, OPEN_EXISTING, 0), path);
}

FileStatus Status(const Handle& file)
{
  return StatusOf(Native(file));
}

FileStatus StatusAt(const fs::path& path)
{
  const Handle handle = Wrapped(Create(path, FILE_READ_ATTRIBUTES | READ_CONTROL, ShareAll,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  return handle.IsOpen() ? StatusOf(Native(handle)) : FileStatus{};
}

std::string Read(const Handle& file, std::size_t most, const fs::path& path)
{
  std::string bytes(most, '\0');
  std::size_t used = 0;
  while (used < most)
  {
    OVERLAPPED at{};
    // Each read names its offset in an OVERLAPPED, starting where the bytes so far end.
    at.Offset = static_cast<DWORD>(used);
    DWORD got = 0;
    if (ReadFile(Native(file), bytes.data() + used, static_cast<DWORD>(most - used), &got, &at) ==
        0)
    {
      // End of file reported as an error ends the read like a zero count.
      if (GetLastError() == ERROR_HANDLE_EOF)
      {
        break;
      }
      Fail("cannot read", path);
    }
    if (got == 0)
    {
      break;
    }
    used += got;
  }
  bytes.resize(used);
  return bytes;
}

void WriteFlushed(const Handle& file, std::string_view bytes, const Folder& in)
{
  DWORD written = 0;
  // One WriteFile carries the whole text, and a short count also fails; FlushFileBuffers puts the
  // data on disk before this returns.
  if (WriteFile(Native(file), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ==
          0 ||
      written != bytes.size() || FlushFileBuffers(Native(file)) == 0)
  {
    Fail("cannot write a file in", in.Path, GetLastError(), Failure::Kind::Folder);
  }
}

// Nothing is changed here; the file keeps the owner and permissions the system gave it.
void GiveOwnerAndMode(const Handle& /*file*/, const FileStatus* /*like*/, const fs::path& /*of*/) {}

// A reader that has the target open at that moment makes the replace fail
// for a while: it is tried again, for up to a second.
void Rename(const Folder& from, const std::string& name, const Folder& to, const std::string& as)
{
  for (int attempt = 0;; ++attempt)
  {
    if (MoveFileExW(In(from, name).c_str(), In(to, as).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
    {
      return;
    }
    const DWORD error = GetLastError();
    // Only sharing violations and access denied are retried, 20 times at 50 ms, about a second;
    // the next failure is reported.
    if (attempt == 20 || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED))
    {
      Fail("cannot replace", In(to, as), error);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool Link(const Folder& from, const std::string& name, const Folder& to, const std::string& as)
{
  // The new name comes first and the existing one second, the reverse of linkat.
  return CreateHardLinkW(In(to, as).c_str(), In(from, name).c_str(), nullptr) != 0;
}

void Remove(const Folder& in, const std::string& name)
{
  if (DeleteFileW(In(in, name).c_str()) == 0 && GetLastError() != ERROR_FILE_NOT_FOUND)
  {
    Fail("cannot remove", In(in, name));
  }
}

std::vector<std::string> Names(const Folder& in, std::size_t most)
{
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  // Lists by path with a "*" pattern. The first entry arrives with the search handle, so the loop
  // takes it before asking for the next; "." and ".." are included.
  HANDLE search = FindFirstFileW((in.Path / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE)
  {
    Fail("cannot list", in.Path);
  }
  do
  {
    names.push_back(Utf8(fs::path(found.cFileName)));
  } while (names.size() < most && FindNextFileW(search, &found) != 0);
  FindClose(search);
  return names;
}

// Asking for what a replace needs, and sharing everything: only a program
// that shares nothing stands in the way.
bool HeldOpen(const Folder& in, const std::string& name)
{
  const Handle handle =
      Wrapped(Create(In(in, name), DELETE, ShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
  // With all sharing offered, the open fails with a sharing violation only when some other handle
  // refuses to share delete.
  return !handle.IsOpen() && GetLastError() == ERROR_SHARING_VIOLATION;
}

LockAttempt TryLock(const Handle& file, bool exclusive, const fs::path& path)
{
  OVERLAPPED range = LockedRange();
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  // One byte is locked, and LOCKFILE_FAIL_IMMEDIATELY makes a held lock answer at once.
  if (LockFileEx(Native(file), flags, 0, 1, 0, &range) != 0)
  {
    return LockAttempt::Locked;
  }
  const DWORD error = GetLastError();
  // Lock violation and ERROR_IO_PENDING both mean Busy; every other error is a failure of the
  // folder.
  if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING)
  {
    Fail("cannot lock", path, error, Failure::Kind::Folder);
  }
  return LockAttempt::Busy;
}

void Unlock(const Handle& file)
{
  OVERLAPPED range = LockedRange();
  // Unlocking must name the same one-byte range.
  UnlockFileEx(Native(file), 0, 1, 0, &range);
}

void Overwrite(const Handle& file, std::string_view text)
{
  LARGE_INTEGER start{};
  DWORD written = 0;
  // The file pointer goes to the start, the file is cut there and the text is written; no result
  // is reported.
  if (SetFilePointerEx(Native(file), start, nullptr, FILE_BEGIN) != 0 &&
      SetEndOfFile(Native(file)) != 0 && !text.empty())
  {
    WriteFile(Native(file), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}
} // namespace configtool::platform
