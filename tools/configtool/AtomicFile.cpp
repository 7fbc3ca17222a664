#include "configtool/AtomicFile.h"

#include <atomic>
#include <chrono>

#include "configtool/Text.h"
#include "settings/ConfigFile.h"

namespace configtool
{
namespace
{
namespace fs = std::filesystem;

// Every temporary file's name beside a target begins so, and ends ".tmp".
std::string TemporaryPrefix(const std::string& name)
{
  return name + ".ashgrove-";
}

// A temporary file's name beside the target, unlikely to be anyone else's.
std::string TemporaryName(const std::string& name)
{
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  return TemporaryPrefix(name) + platform::ProcessId() + "-" + std::to_string(stamp) + "-" +
         std::to_string(counter++) + ".tmp";
}

fs::path PathOf(const platform::Folder& folder, const std::string& name)
{
  return folder.Path / PathFromUtf8(name);
}

// What cannot be removed now, the next deploy of the folder removes.
void RemoveQuietly(const platform::Folder& folder, const std::string& name)
{
  try
  {
    platform::Remove(folder, name);
  }
  catch (const Failure&)
  {
  }
}

// The kept file's bytes, no more than a settings file may hold.
std::string BytesOf(const KeptFile& kept)
{
  const fs::path path = PathOf(kept.Home, kept.Name);
  std::string bytes = kept.Status.Size <= ConfigFileLimit
                          ? platform::Read(kept.File, ConfigFileLimit + 1, path)
                          : std::string();
  if (bytes.size() != kept.Status.Size)
  {
    throw Failure("cannot copy " + Utf8(path) + ": it is no longer the " +
                  std::to_string(kept.Status.Size) + " bytes it was, or more than the limit of " +
                  std::to_string(ConfigFileLimit));
  }
  return bytes;
}
} // namespace

StagedFile::StagedFile(const platform::Folder& folder, std::string name, std::string_view bytes,
                       const platform::FileStatus* like, const fs::path& like_path)
    : folder_(folder), name_(std::move(name)), temporary_(TemporaryName(name_))
{
  platform::Handle file;
  try
  {
    file = platform::OpenFile(folder_, temporary_, platform::Access::CreateNew);
  }
  catch (const Failure& failure)
  {
    throw Failure("cannot create a file in " + Utf8(folder_.Path) + ": " + failure.Reason(),
                  failure.Reason(), Failure::Kind::Folder);
  }
  try
  {
    platform::GiveOwnerAndMode(file, like, like_path);
    platform::WriteFlushed(file, bytes, folder_);
  }
  catch (const Failure&)
  {
    file = {};
    RemoveQuietly(folder_, temporary_);
    throw;
  }
}

StagedFile::~StagedFile()
{
  if (!committed_)
  {
    RemoveQuietly(folder_, temporary_);
  }
}

void StagedFile::Commit()
{
  platform::Rename(folder_, temporary_, folder_, name_);
  committed_ = true;
}

void KeepCopy(const KeptFile& kept, const platform::Folder& folder, const std::string& as)
{
  const platform::FileStatus there = platform::Look(folder, as);
  if (there.Kind == platform::FileStatus::Type::Regular && there.Id == kept.Status.Id)
  {
    return; // the very file already
  }
  const std::string temporary = TemporaryName(as);
  if (platform::Link(kept.Home, kept.Name, folder, temporary))
  {
    // The name may lead elsewhere by now: only the very file will do.
    if (platform::Look(folder, temporary).Id == kept.Status.Id)
    {
      platform::Rename(folder, temporary, folder, as);
      return;
    }
    RemoveQuietly(folder, temporary);
  }
  StagedFile(folder, as, BytesOf(kept), &kept.Status, PathOf(kept.Home, kept.Name)).Commit();
}

void PutBack(const KeptFile& kept)
{
  StagedFile(kept.Home, kept.Name, BytesOf(kept), &kept.Status, PathOf(kept.Home, kept.Name))
      .Commit();
}

std::vector<std::string> RemoveLeftovers(const platform::Folder& folder, const std::string& name)
{
  const std::string prefix = TemporaryPrefix(name);
  std::vector<std::string> faults;
  std::vector<std::string> names;
  try
  {
    names = platform::Names(folder);
  }
  catch (const Failure&)
  {
    return {}; // a folder that cannot be listed takes no file either
  }
  for (const std::string& entry : names)
  {
    if (entry.starts_with(prefix) && entry.size() > prefix.size() + 4 && entry.ends_with(".tmp"))
    {
      try
      {
        platform::Remove(folder, entry);
      }
      catch (const Failure& failure)
      {
        faults.emplace_back(failure.what());
      }
    }
  }
  return faults;
}
} // namespace configtool
