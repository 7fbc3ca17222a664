#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "configtool/platform/Platform.h"

namespace configtool
{
struct Server;
class StatusLine;

enum class LockKind
{
  Shared,    // reading what is in force: reloads
  Exclusive, // changing it: deploys
  Probe,     // a dry run's: the lock file opened as a deploy would, not made, not locked
};

// Locks on the settings files of the servers' folders, held until
// destroyed, and freed by the system if the process dies first. The lock
// file is config.json.lock beside the file where it lives, so that servers
// sharing one file through links share one lock; it stays there between
// deploys, as a lock file that came and went could be locked by two at
// once. Each is locked once however many servers share it, and all in one
// order, that of the files' identities, so that two processes locking
// clusters that overlap cannot wait on each other for ever. Each server
// says why its folder is not locked, if it is not: another process held it
// until `deadline`, or its lock file will not do. A folder that could not be
// resolved needs no lock: nothing can be written there either.
class FolderLocks
{
public:
  FolderLocks(std::vector<Server>& servers, LockKind kind,
              std::chrono::steady_clock::time_point deadline, StatusLine& shown);
  ~FolderLocks();
  FolderLocks(const FolderLocks&) = delete;
  FolderLocks& operator=(const FolderLocks&) = delete;

private:
  struct Held
  {
    platform::Handle File;
    bool Exclusive = false;
  };
  std::vector<Held> held_;
};
} // namespace configtool
