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

// The bytes of the file at a name, if it is the very file `id` names, and
// no more than a settings file may hold.
std::string BytesOf(const platform::Folder& folder, const std::string& name, platform::Identity id)
{
  platform::FileStatus status;
  std::string bytes;
  try
  {
    const platform::Handle file = platform::OpenFile(folder, name, platform::Access::Read);
    status = platform::Status(file);
    if (status.Kind == platform::FileStatus::Type::Regular && status.Id == id &&
        status.Size <= ConfigFileLimit)
    {
      bytes = platform::Read(file, ConfigFileLimit + 1, PathOf(folder, name));
    }
  }
  catch (const Failure&)
  {
    status = {}; // gone, or a link now: not the file either way
  }
  if (status.Kind == platform::FileStatus::Type::Regular && status.Id == id &&
      status.Size > ConfigFileLimit)
  {
    throw Failure(Utf8(PathOf(folder, name)) + " is " + std::to_string(status.Size) +
                  " bytes, more than a settings file may hold: it is not copied");
  }
  if (status.Kind != platform::FileStatus::Type::Regular || status.Id != id ||
      bytes.size() != status.Size)
  {
    throw Failure(Utf8(PathOf(folder, name)) +
                  " is not the file this deploy kept there any more: another program replaced it");
  }
  return bytes;
}

// Names enough for any plugin folder; one that holds more is not listed
// whole, as that could take longer than any timeout.
constexpr std::size_t MostNames = 10000;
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
    identity_ = platform::Status(file).Id;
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

platform::Identity KeepCopy(const platform::Folder& home, const std::string& name,
                            const platform::FileStatus& found, const platform::Folder& folder,
                            const std::string& as)
{
  const platform::FileStatus there = platform::Look(folder, as);
  if (there.Kind == platform::FileStatus::Type::Regular && there.Id == found.Id)
  {
    return found.Id; // the very file already
  }
  const std::string temporary = TemporaryName(as);
  if (platform::Link(home, name, folder, temporary))
  {
    // The name may lead elsewhere by now: only the very file will do.
    if (platform::Look(folder, temporary).Id == found.Id)
    {
      platform::Rename(folder, temporary, folder, as);
      return found.Id;
    }
    RemoveQuietly(folder, temporary);
  }
  StagedFile copy(folder, as, BytesOf(home, name, found.Id), &found, PathOf(home, name));
  copy.Commit();
  return copy.Identity();
}

void PutBack(const platform::Folder& folder, const std::string& as, platform::Identity kept,
             const platform::FileStatus& like, const platform::Folder& home,
             const std::string& name)
{
  StagedFile(home, name, BytesOf(folder, as, kept), &like, PathOf(home, name)).Commit();
}

std::vector<std::string> RemoveLeftovers(const platform::Folder& folder, const std::string& name)
{
  const std::string prefix = TemporaryPrefix(name);
  std::vector<std::string> faults;
  std::vector<std::string> names;
  try
  {
    names = platform::Names(folder, MostNames + 1);
  }
  catch (const Failure&)
  {
    return {}; // a folder that cannot be listed takes no file either
  }
  if (names.size() > MostNames)
  {
    faults.push_back(Utf8(folder.Path) + " holds more than " + std::to_string(MostNames) +
                     " names: temporary files were looked for among " + std::to_string(MostNames) +
                     " of them only");
    names.resize(MostNames);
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
