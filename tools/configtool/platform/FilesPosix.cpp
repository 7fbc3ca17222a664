/*
 * The POSIX side of the platform layer. Most calls resolve a name relative to an open folder's
 * descriptor (openat, fstatat, renameat, linkat, unlinkat), so the name is looked up in the folder
 * already opened rather than by walking its path again. O_NOFOLLOW or AT_SYMLINK_NOFOLLOW is added
 * where a link must not be followed. Errors become Failure exceptions through Fail, and stat
 * results become FileStatus through FromStat. Locks are whole-file flock locks, HeldOpen always
 * answers false, and Handle closes its descriptor when destroyed.
 */
#include "configtool/platform/Platform.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "configtool/Text.h"

namespace configtool::platform
{
namespace
{
namespace fs = std::filesystem;

int Fd(const Handle& handle)
{
  return static_cast<int>(handle.Native());
}

// Unless an error number is passed, the reason is taken from errno as it stands at the call;
// `kind` lets callers tell failures of the folder from plain ones.
[[noreturn]] void Fail(const std::string& doing, const fs::path& what, int error = errno,
                       Failure::Kind kind = Failure::Kind::Plain)
{
  const std::string reason = std::strerror(error);
  throw Failure(doing + " " + Utf8(what) + ": " + reason, reason, kind);
}

std::string OwnerName(uid_t owner)
{
  const passwd* entry = ::getpwuid(owner);
  // A uid with no passwd entry is shown by number, as "uid 1001".
  return entry != nullptr ? std::string(entry->pw_name) : "uid " + std::to_string(owner);
}

FileStatus FromStat(const struct stat& info)
{
  FileStatus status;
  status.Kind = S_ISREG(info.st_mode)   ? FileStatus::Type::Regular
                : S_ISDIR(info.st_mode) ? FileStatus::Type::Folder
                : S_ISLNK(info.st_mode) ? FileStatus::Type::Link
                                        : FileStatus::Type::Other;
  // Device and inode together name the file itself, whatever name reaches it.
  status.Id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  status.Size = static_cast<std::uintmax_t>(info.st_size);
  const auto nanoseconds = [](const timespec& time)
  { return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec; };
  status.Written = nanoseconds(info.st_mtim);
  status.Changed = nanoseconds(info.st_ctim);
  status.Owner = info.st_uid;
  status.Group = info.st_gid;
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type bits.
  status.Mode = info.st_mode & 07777U;
  status.Links = static_cast<std::uint64_t>(info.st_nlink);
  // OwnedByTrusted holds when the owner is root or the effective user running the tool.
  status.OwnedByTrusted = info.st_uid == 0 || info.st_uid == ::geteuid();
  status.OwnerName = OwnerName(info.st_uid);
  return status;
}

fs::path In(const Folder& folder, const std::string& name)
{
  return folder.Path / PathFromUtf8(name);
}

// A descriptor made a Handle, or the failure that kept it from being opened.
Handle Opened(int fd, const std::string& doing, const fs::path& what)
{
  if (fd < 0)
  {
    Fail(doing, what);
  }
  return Handle(fd);
}
} // namespace

Handle::~Handle()
{
  if (native_ >= 0)
  {
    ::close(static_cast<int>(native_));
  }
}

Folder OpenFolder(const fs::path& path)
{
  // An empty path opens the current folder.
  return {Opened(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                 "cannot open", path),
          path};
}

Folder OpenFolderIn(const Folder& in, const std::string& name)
{
  // "." stands for the folder itself, so its own path is kept rather than having "." joined to it.
  const fs::path path = name == "." ? in.Path : In(in, name);
  return {
      Opened(::openat(Fd(in.Open), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
             "cannot open", path),
      path};
}

FileStatus Look(const Folder& in, const std::string& name)
{
  struct stat info = {};
  if (::fstatat(Fd(in.Open), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
  {
    if (errno == ENOENT)
    {
      // A missing name yields a default FileStatus; every other error throws.
      return {};
    }
    Fail("cannot look at", In(in, name));
  }
  return FromStat(info);
}

std::string ReadLink(const Folder& in, const std::string& name)
{
  // readlinkat writes no terminating null, so the count it returns sets the length.
  std::string target(4096, '\0');
  const ssize_t got = ::readlinkat(Fd(in.Open), name.c_str(), target.data(), target.size());
  if (got < 0)
  {
    Fail("cannot read the link", In(in, name));
  }
  target.resize(static_cast<std::size_t>(got));
  return target;
}

Handle OpenFile(const Folder& in, const std::string& name, Access access)
{
  // O_NONBLOCK keeps opening a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  constexpr int Always = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int dir = Fd(in.Open);
  int fd = -1;
  switch (access)
  {
  case Access::Read:
    fd = ::openat(dir, name.c_str(), O_RDONLY | Always);
    break;
  case Access::CreateNew:
    // O_EXCL with O_CREAT fails on any existing name, a link included, so the file is always new,
    // with 0600 until GiveOwnerAndMode sets the rest.
    fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | Always, 0600);
    break;
  case Access::Lock:
    // Whoever deploys, the server's user or root, must be able to open it
    // and lock it, whatever the umask of the first to make it; locking
    // needs no right to write. A file removed between the two opens is
    // looked for again, however often the folder's owner does it.
    for (int attempt = 0; fd < 0 && attempt < 1000; ++attempt)
    {
      fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | Always, 0644);
      if (fd >= 0)
      {
        ::fchmod(fd, 0644);
        break;
      }
      if (errno != EEXIST)
      {
        return {}; // missing, and the folder takes no file
      }
      fd = ::openat(dir, name.c_str(), O_RDWR | Always);
      if (fd < 0 && (errno == EACCES || errno == EROFS))
      {
        fd = ::openat(dir, name.c_str(), O_RDONLY | Always);
      }
      if (fd < 0 && errno != ENOENT)
      {
        // Any other error ends the loop, and Opened below reports it from errno.
        break;
      }
    }
    break;
  }
  return Opened(fd, "cannot open", In(in, name));
}

Handle OpenPath(const fs::path& path)
{
  // No O_NOFOLLOW: the whole path resolves as the system follows it.
  return Opened(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), "cannot open", path);
}

FileStatus Status(const Handle& file)
{
  struct stat info = {};
  if (::fstat(Fd(file), &info) != 0)
  {
    Fail("cannot look at", "a file");
  }
  return FromStat(info);
}

FileStatus StatusAt(const fs::path& path)
{
  struct stat info = {};
  if (::stat(path.c_str(), &info) != 0)
  {
    // A path that cannot be looked at gives an empty FileStatus instead of a failure.
    return {};
  }
  return FromStat(info);
}

std::string Read(const Handle& file, std::size_t most, const fs::path& path)
{
  std::string bytes(most, '\0');
  std::size_t used = 0;
  while (used < most)
  {
    // pread names its own offset, so the descriptor's position plays no part. With most 4096 and a
    // 10-byte file, the first call gets 10, the second 0, and 10 bytes come back.
    const ssize_t got =
        ::pread(Fd(file), bytes.data() + used, most - used, static_cast<off_t>(used));
    if (got < 0 && errno == EINTR)
    {
      continue;
    }
    if (got < 0)
    {
      Fail("cannot read", path);
    }
    if (got == 0)
    {
      break;
    }
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return bytes;
}

void WriteFlushed(const Handle& file, std::string_view bytes, const Folder& in)
{
  std::size_t written = 0;
  while (written < bytes.size())
  {
    const ssize_t wrote = ::write(Fd(file), bytes.data() + written, bytes.size() - written);
    if (wrote < 0 && errno == EINTR)
    {
      continue;
    }
    // A write of no bytes is reported as a full disk.
    if (wrote <= 0)
    {
      Fail("cannot write a file in", in.Path, wrote < 0 ? errno : ENOSPC, Failure::Kind::Folder);
    }
    written += static_cast<std::size_t>(wrote);
  }
  // Returns only after the data has reached the disk.
  if (::fsync(Fd(file)) != 0)
  {
    Fail("cannot write a file in", in.Path, errno, Failure::Kind::Folder);
  }
}

void GiveOwnerAndMode(const Handle& file, const FileStatus* like, const fs::path& of)
{
  if (like == nullptr)
  {
    // The umask can only be read by setting it, so it is set to 0 and put back at once. The file
    // gets 0644 less the umask: 022 leaves 0644 and 027 gives 0640.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(Fd(file), 0644 & ~mask) != 0)
    {
      Fail("cannot give the new file the permissions of", of);
    }
    return;
  }
  // Only root may give a file away; anyone else who cannot is told so,
  // rather than leaving a file the server may not be able to read.
  const FileStatus made = Status(file);
  // fchown is tried only when owner or group differ, so writing a file whose owner is already
  // right needs no privilege; a refusal is reported as EPERM.
  if ((made.Owner != like->Owner || made.Group != like->Group) &&
      ::fchown(Fd(file), like->Owner, like->Group) != 0)
  {
    Fail("cannot give the new file the owner " + std::to_string(like->Owner) + " and group " +
             std::to_string(like->Group) + " of",
         of, EPERM);
  }
  // The 0777 mask copies only the permission bits, leaving setuid, setgid and sticky behind.
  if (::fchmod(Fd(file), like->Mode & 0777U) != 0)
  {
    Fail("cannot give the new file the permissions of", of);
  }
}

void Rename(const Folder& from, const std::string& name, const Folder& to, const std::string& as)
{
  if (::renameat(Fd(from.Open), name.c_str(), Fd(to.Open), as.c_str()) != 0)
  {
    Fail("cannot replace", In(to, as));
  }
  // The rename itself reaches the disk with its folder.
  ::fsync(Fd(to.Open));
}

bool Link(const Folder& from, const std::string& name, const Folder& to, const std::string& as)
{
  // Any failure gives false, with errno left as linkat set it.
  return ::linkat(Fd(from.Open), name.c_str(), Fd(to.Open), as.c_str(), 0) == 0;
}

void Remove(const Folder& in, const std::string& name)
{
  if (::unlinkat(Fd(in.Open), name.c_str(), 0) != 0 && errno != ENOENT)
  {
    Fail("cannot remove", In(in, name));
  }
}

std::vector<std::string> Names(const Folder& in, std::size_t most)
{
  std::vector<std::string> names;
  // A fresh descriptor of the folder goes to the listing, so closedir does not close the folder's
  // own handle. If openat fails, fdopendir gets -1, returns null and the listing fails.
  DIR* list = ::fdopendir(::openat(Fd(in.Open), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (list == nullptr)
  {
    Fail("cannot list", in.Path);
  }
  const dirent* entry = nullptr;
  while (names.size() < most && (entry = ::readdir(list)) != nullptr)
  {
    // "." and ".." come back with the other names, and the list stops at `most`.
    names.emplace_back(entry->d_name);
  }
  ::closedir(list);
  return names;
}

bool HeldOpen(const Folder& /*in*/, const std::string& /*name*/)
{
  // POSIX opens take no share mode that could stand in a replace's way.
  return false;
}

LockAttempt TryLock(const Handle& file, bool exclusive, const fs::path& path)
{
  int result = 0;
  do
  {
    // LOCK_NB makes a held lock answer at once instead of waiting; EINTR is tried again.
    result = ::flock(Fd(file), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0)
  {
    return LockAttempt::Locked;
  }
  // EWOULDBLOCK means another holder and gives Busy; any other error is a failure of the folder.
  if (errno != EWOULDBLOCK)
  {
    Fail("cannot lock", path, errno, Failure::Kind::Folder);
  }
  return LockAttempt::Busy;
}

void Unlock(const Handle& file)
{
  ::flock(Fd(file), LOCK_UN);
}

void Overwrite(const Handle& file, std::string_view text)
{
  // The file is emptied, then the text is written from its start; neither step reports an error.
  if (::ftruncate(Fd(file), 0) == 0 && !text.empty())
  {
    [[maybe_unused]] const ssize_t wrote = ::pwrite(Fd(file), text.data(), text.size(), 0);
  }
}
} // namespace configtool::platform
