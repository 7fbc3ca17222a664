#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "configtool/Platform.h"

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

private:
  const platform::Folder& folder_;
  std::string name_;
  std::string temporary_;
  bool committed_ = false;
};

// The file a deploy found in place, held open: what it keeps a copy of, and
// what a rollback puts back, whatever stands at the names by then.
struct KeptFile
{
  const platform::Folder& Home;
  const std::string& Name;
  const platform::Handle& File;
  const platform::FileStatus& Status;
};

// Keeps the file as `as` in `folder`, atomically: a second name for the
// very file where the file system allows it, so that owner and permissions
// come along, or else a copy of its bytes. What stands at `as` is replaced,
// never followed.
void KeepCopy(const KeptFile& kept, const platform::Folder& folder, const std::string& as);

// Puts the kept file's bytes, owner and permissions back at its name, in a
// file of its own apart from the copy, so that writing one later leaves the
// other as it is.
void PutBack(const KeptFile& kept);

// Removes the temporary files that replacing `name` leaves beside it when
// the process is killed half-way. Only where nobody else can be replacing
// it at the time: under its lock. Says why, for each that could not be
// removed.
std::vector<std::string> RemoveLeftovers(const platform::Folder& folder, const std::string& name);
} // namespace configtool
