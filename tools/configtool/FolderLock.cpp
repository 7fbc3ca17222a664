#include "configtool/FolderLock.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <thread>
#include <tuple>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "configtool/Servers.h"
#include "configtool/Terminal.h"
#include "configtool/Text.h"

namespace configtool
{
namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A lock file's first line, as a holder wrote it; no more than a line.
constexpr std::size_t RecordLimit = 256;

// Who holds a lock, for whoever finds it held.
std::string HolderRecord()
{
  return fmt::format("process {} on {} since {:%Y-%m-%d %H:%M:%S} UTC\n", platform::ProcessId(),
                     platform::HostName(), fmt::gmtime(std::time(nullptr)));
}

// Whether the record names a process of this machine that has ended: one
// killed while it held the lock, whose record a holder since could not
// write over.
bool RecordIsStale(const std::string& line)
{
  long long process = 0;
  char host[256] = {};
  return std::sscanf(line.c_str(), "process %lld on %255s", &process, host) == 2 &&
         host == platform::HostName() && platform::ProcessEnded(process);
}

std::string HeldMessage(const platform::Handle& file, const fs::path& path)
{
  std::string record;
  try
  {
    record = platform::Read(file, RecordLimit, path);
  }
  catch (const Failure&)
  {
  }
  const std::string line = Printable(record.substr(0, record.find('\n')));
  if (line.empty() || RecordIsStale(line))
  {
    // A reload holds it, or a deploy that could not write its name.
    return "another deploy or reload holds it";
  }
  return "another deploy holds it (" + line + ")";
}

std::string Unusable(const fs::path& path, const std::string& why)
{
  return "cannot open the lock file " + Utf8(path) + ": " + why +
         " (if another user made it, make it readable to all, or remove it while no deploy runs)";
}

// The lock file of a resolved folder, open; none where it is missing and
// cannot be made. Throws Failure with what is wrong with it: a file with
// another name may be anyone's file, linked there to be written over.
platform::Handle OpenLockFile(const ServerFolder& folder, LockKind kind, const fs::path& path)
{
  const std::string name = folder.Name + ".lock";
  if (kind == LockKind::Probe &&
      platform::Look(folder.Home, name).Kind == platform::FileStatus::Type::Missing)
  {
    return {}; // made by the deploy, where the folder takes files
  }
  platform::Handle file;
  try
  {
    file = platform::OpenFile(folder.Home, name, platform::Access::Lock);
  }
  catch (const Failure& failure)
  {
    throw Failure(Unusable(path, failure.Reason()), Failure::Kind::Folder);
  }
  const platform::FileStatus status =
      file.IsOpen() ? platform::Status(file) : platform::FileStatus{};
  if (file.IsOpen() && status.Kind != platform::FileStatus::Type::Regular)
  {
    throw Failure(Unusable(path, "it is not a regular file"), Failure::Kind::Folder);
  }
  if (status.Links > 1)
  {
    throw Failure(Unusable(path, "it has another name, a hard link"), Failure::Kind::Folder);
  }
  return file;
}

// Locks the file, waiting until `deadline`; says why not if it cannot, and
// whether that is because another process holds it.
std::optional<std::string> Take(const platform::Handle& file, const fs::path& path, LockKind kind,
                                Clock::time_point deadline, StatusLine& shown, bool& held)
{
  shown.Begin();
  while (platform::TryLock(file, kind == LockKind::Exclusive, path) == platform::LockAttempt::Busy)
  {
    const Clock::time_point now = Clock::now();
    if (now >= deadline)
    {
      shown.Clear();
      held = true;
      return HeldMessage(file, path);
    }
    shown.Show("waiting for " + Utf8(path.parent_path()) + ": " + HeldMessage(file, path));
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(25), deadline - now));
  }
  shown.Clear();
  // A shared holder clears what a killed deploy left: nobody holds it for a
  // change now.
  platform::Overwrite(file, kind == LockKind::Exclusive ? HolderRecord() : "");
  return std::nullopt;
}
} // namespace

FolderLocks::FolderLocks(std::vector<Server>& servers, LockKind kind, Clock::time_point deadline,
                         StatusLine& shown)
{
  // Each file once, in the order of the identities of the folders that hold
  // them, and their names.
  std::map<std::tuple<std::uint64_t, std::uint64_t, std::string>, std::vector<Server*>> sharing;
  for (Server& server : servers)
  {
    if (server.Folder)
    {
      const platform::Identity id = platform::Status(server.Folder->Home.Open).Id;
      sharing[{id.Device, id.Node, server.Folder->Name}].push_back(&server);
    }
  }
  for (const auto& [key, group] : sharing)
  {
    const ServerFolder& folder = *group.front()->Folder;
    const fs::path path = fs::absolute(fs::path(folder.Target) += ".lock").lexically_normal();
    std::optional<std::string> why;
    bool held = false;
    try
    {
      platform::Handle file = OpenLockFile(folder, kind, path);
      if (file.IsOpen() && kind != LockKind::Probe)
      {
        why = Take(file, path, kind, deadline, shown, held);
        if (!why)
        {
          held_.push_back({std::move(file), kind == LockKind::Exclusive});
        }
      }
    }
    catch (const Failure& failure)
    {
      // A reload reads what is in force: one that cannot lock goes on.
      if (kind != LockKind::Shared)
      {
        why = failure.what();
      }
    }
    for (Server* server : group)
    {
      server->NotLocked = why;
      server->HeldByAnother = held;
    }
  }
}

FolderLocks::~FolderLocks()
{
  for (const Held& lock : held_)
  {
    if (lock.Exclusive)
    {
      platform::Overwrite(lock.File, "");
    }
    platform::Unlock(lock.File);
  }
}
} // namespace configtool
