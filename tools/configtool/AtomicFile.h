#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "configtool/platform/Platform.h"

namespace configtool
{
// New bytes for a name in a folder, written beside it and flushed to disk,
// waiting to replace it: Commit renames them over the name, so that a
// reader sees the old file or the new one whole, never a part. The
// temporary file is made private and given the owner, group and
// permissions of `like` (none: a new file's default) before a byte is
// written; `like_path` names `like` in messages. If Commit never happens,
// the temporary file goes and the name is as it was. Failures are Failure,
// with the system's reason, and leave the name as it was.
class StagedFile
{
public:
  StagedFile(const platform::Folder& folder, std::string name, std::string_view bytes,
             const platform::FileStatus* like, const std::filesystem::path& like_path);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  void Commit();
  [[nodiscard]] platform::Identity Identity() const { return identity_; }

private:
  const platform::Folder& folder_;
  std::string name_;
  std::string temporary_;
  platform::Identity identity_;
  bool committed_ = false;
};

// Keeps the file the deploy found at `name` in `home` (`found` is what it
// saw of it) as `as` in `folder`, atomically: a second name for the very
// file where the file system allows it, so that owner and permissions come
// along, or else a copy of its bytes. What stands at `as` is replaced, never
// followed. Returns the identity of the copy, for PutBack.
platform::Identity KeepCopy(const platform::Folder& home, const std::string& name,
                            const platform::FileStatus& found, const platform::Folder& folder,
                            const std::string& as);

// Puts the copy kept as `as` in `folder` back at `name` in `home`, with the
// owner and permissions of `like`, in a file of its own, so that writing one
// later leaves the other as it is. Only the very copy kept will do: whatever
// else stands at `as` by then (a link, a pipe, another file) is refused.
void PutBack(const platform::Folder& folder, const std::string& as, platform::Identity kept,
             const platform::FileStatus& like, const platform::Folder& home,
             const std::string& name);

// Removes the temporary files that replacing `name` leaves beside it when
// the process is killed half-way. Only where nobody else can be replacing
// it at the time: under its lock. Says why, for each that could not be
// removed.
std::vector<std::string> RemoveLeftovers(const platform::Folder& folder, const std::string& name);
} // namespace configtool
