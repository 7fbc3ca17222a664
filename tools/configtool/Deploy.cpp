#include "configtool/Deploy.h"

#include <algorithm>
#include <thread>

#include "configtool/AtomicFile.h"
#include "configtool/FolderLock.h"
#include "configtool/Report.h"
#include "configtool/SettingsCheck.h"
#include "configtool/Terminal.h"
#include "configtool/Text.h"
#include "settings/ConfigFile.h"
#include "settings/LoadErrors.h"
#include "settings/SettingsTable.h"

namespace configtool
{
namespace
{
namespace fs = std::filesystem;
using platform::FileStatus;

// A failure's message, with where the cluster file sets the folder when the
// folder is what failed.
std::string Placed(const Failure& failure, const Server& server)
{
  return failure.What() == Failure::Kind::Folder || failure.What() == Failure::Kind::Link
             ? WithPlace(failure.what(), server)
             : failure.what();
}

void NotDeployed(Server& server, std::string why)
{
  server.Is = Outcome::NotDeployed;
  server.Error = std::move(why);
}

// What stands at the file's name or its kept copy's that no deploy may
// replace (a folder, a pipe), in words; nothing when it will do.
std::optional<std::string> NotAFile(const FileStatus& status, const fs::path& path)
{
  if (status.Kind != FileStatus::Type::Folder && status.Kind != FileStatus::Type::Other)
  {
    return std::nullopt;
  }
  return Utf8(path) + " is " +
         (status.Kind == FileStatus::Type::Folder ? "a folder" : "no regular file") +
         ": move it away, and deploy again";
}

// Reads the file in place, and what it is; its bytes, or what the server
// would answer reading it. A file with another name than its kept copy may
// be anyone's, linked there to be read and copied: it is not read. On
// Windows a file this process holds open could not be replaced: it is let
// go at once.
std::optional<std::string> ReadInPlace(Server& server, std::string& bytes)
{
  const ServerFolder& folder = *server.Folder;
  const platform::Handle file =
      platform::OpenFile(folder.Home, folder.Name, platform::Access::Read);
  server.InPlace = platform::Status(file);
  if (server.InPlace.Links > 1 &&
      (server.InPlace.Links > 2 ||
       platform::Look(folder.Plugin, PreviousName).Id != server.InPlace.Id))
  {
    throw Failure(
        Utf8(folder.Target) +
        " has another name, a hard link, so it may be any file linked there: a deploy "
        "writes only a file of its own; make it one, or share it through a symbolic link");
  }
  if (server.InPlace.Kind != FileStatus::Type::Regular)
  {
    return std::string(CannotOpenConfig);
  }
  if (server.InPlace.Size > ConfigFileLimit)
  {
    return TooLargeText(server.InPlace.Size);
  }
  bytes = platform::Read(file, ConfigFileLimit + 1, folder.File);
  return bytes.size() > ConfigFileLimit ? std::optional(TooLargeText(bytes.size())) : std::nullopt;
}

// On Windows a program that holds a file open without sharing it (an
// editor, a virus scanner) stops it from being replaced: a second at most
// for it to let go.
void WaitUntilReplaceable(const ServerFolder& folder)
{
  for (int attempt = 0; platform::HeldOpen(folder.Home, folder.Name); ++attempt)
  {
    if (attempt == 20)
    {
      throw Failure("another program holds " + Utf8(folder.Target) +
                    " open: the deploy can be tried again once it is closed");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The new bytes, staged where they would go; put in place with the file
// they replace kept, unless `only_try` (a dry run's), when they go again.
// A folder that takes no file changes nothing.
void Stage(Server& server, const std::string& bytes, bool only_try)
{
  const ServerFolder& folder = *server.Folder;
  const bool had = server.InPlace.Kind == FileStatus::Type::Regular;
  if (had)
  {
    WaitUntilReplaceable(folder);
  }
  StagedFile staged(folder.Home, folder.Name, bytes, had ? &server.InPlace : nullptr,
                    folder.Target);
  if (only_try)
  {
    return;
  }
  if (had)
  {
    server.Kept = KeepCopy(folder.Home, folder.Name, server.InPlace, folder.Plugin, PreviousName);
  }
  staged.Commit();
  server.HadPrevious = had;
}

// Its folder, its lock, and what stands in the file's place and its kept
// copy's: what would stop the deploy before a byte is written.
void Prepare(Server& server, const DeployRequest& request)
{
  server.Is = request.DryRun ? Outcome::DryRun : Outcome::Reloaded;
  if (server.FolderProblem)
  {
    NotDeployed(server, Placed(*server.FolderProblem, server));
  }
  else if (server.NotLocked)
  {
    NotDeployed(server,
                server.HeldByAnother ? *server.NotLocked : WithPlace(*server.NotLocked, server));
  }
  else if (!request.DryRun)
  {
    server.Leftovers = RemoveLeftovers(server.Folder->Home, server.Folder->Name);
    for (std::string& fault : RemoveLeftovers(server.Folder->Plugin, PreviousName))
    {
      server.Leftovers.push_back(std::move(fault));
    }
  }
  server.What = JudgeChanges(server, request);
  if (server.Is == Outcome::NotDeployed || !server.Folder)
  {
    return;
  }
  const ServerFolder& folder = *server.Folder;
  for (const auto& [status, path] :
       {std::pair(platform::Look(folder.Home, folder.Name), folder.File),
        std::pair(platform::Look(folder.Plugin, PreviousName), folder.Previous)})
  {
    if (auto why = NotAFile(status, path))
    {
      NotDeployed(server, *why);
      return;
    }
  }
}

bool SameFile(const Server& a, const Server& b)
{
  return a.Folder->Name == b.Folder->Name &&
         platform::Status(a.Folder->Home.Open).Id == platform::Status(b.Folder->Home.Open).Id;
}

// Files are written one at a time, in the cluster's order; servers that
// share one file through a link find it written by the first of them. A
// dry run stages each file and removes it again. Returns the servers to
// reload (a dry run's: to log in to), each knowing whose write it loads.
std::vector<Server*> WriteInTurn(std::vector<Server>& servers, const DeployRequest& request)
{
  std::vector<Server*> written;
  for (Server& server : servers)
  {
    if (server.Is != (request.DryRun ? Outcome::DryRun : Outcome::Reloaded))
    {
      continue; // skipped, or its folder will not do
    }
    const auto sharer = std::find_if(
        written.begin(), written.end(),
        [&](const Server* other) { return other->Writer == other && SameFile(*other, server); });
    try
    {
      if (sharer == written.end() && !server.What.SameBytes)
      {
        Stage(server, request.Bytes, request.DryRun);
      }
      server.Writer = sharer != written.end() ? *sharer : server.What.SameBytes ? nullptr : &server;
      written.push_back(&server);
    }
    catch (const Failure& failure)
    {
      NotDeployed(server, Placed(failure, server));
    }
  }
  return written;
}

// A server that does not answer or take its password has the file (in a
// dry run: would have it) and is not reloaded.
void TakeReloads(const std::vector<Server*>& reloaded, const std::vector<ReloadResult>& reloads)
{
  for (std::size_t k = 0; k < reloaded.size(); ++k)
  {
    Server& server = *reloaded[k];
    server.Reload = reloads[k];
    if (reloads[k].Is != Outcome::Reloaded && reloads[k].Is != Outcome::Refused)
    {
      server.Is = Outcome::DeployedNotReloaded;
      server.Error = reloads[k].Error;
    }
    else if (!server.Predicted)
    {
      server.Is = reloads[k].Is;
    }
  }
}

// Puts back the file the writer replaced, or removes the new one when there
// was none; why not, when it cannot.
std::optional<std::string> PutBackFor(const Server& writer)
{
  const ServerFolder& folder = *writer.Folder;
  try
  {
    if (writer.HadPrevious)
    {
      PutBack(folder.Plugin, PreviousName, writer.Kept, writer.InPlace, folder.Home, folder.Name);
    }
    else
    {
      platform::Remove(folder.Home, folder.Name);
    }
    return std::nullopt;
  }
  catch (const Failure& failure)
  {
    return failure.what();
  }
}

// Puts back each written file that every server loading it refused, and
// returns those servers, to be reloaded again. A file that one of its
// servers did not refuse stays: that server runs it, or will once reached,
// and the servers that refused it say so.
std::vector<Server*> PutBackRefused(const std::vector<Server*>& reloaded)
{
  std::vector<Server*> rolled_back;
  for (const Server* writer : reloaded)
  {
    if (writer->Writer != writer)
    {
      continue;
    }
    std::vector<Server*> refused;
    std::string others;
    for (Server* server : reloaded)
    {
      if (server->Writer == writer && server->Is == Outcome::Refused)
      {
        refused.push_back(server);
      }
      else if (server->Writer == writer)
      {
        others += (others.empty() ? "" : ", ") + server->Entry.Name;
      }
    }
    const std::optional<std::string> error =
        refused.empty() || !others.empty() ? std::nullopt : PutBackFor(*writer);
    for (Server* server : refused)
    {
      if (!others.empty())
      {
        server->SharedWith = others;
      }
      else if (error)
      {
        server->Error = *error;
      }
      else
      {
        server->Is = Outcome::RolledBack;
        server->HadPrevious = writer->HadPrevious;
        rolled_back.push_back(server);
      }
    }
  }
  std::sort(rolled_back.begin(), rolled_back.end());
  return rolled_back;
}
} // namespace

Changes JudgeChanges(Server& server, const DeployRequest& request)
{
  Changes changes;
  std::optional<CorpseSettingsValues> before;
  const FileStatus there =
      server.Folder ? platform::Look(server.Folder->Home, server.Folder->Name) : FileStatus{};
  if (there.Kind != FileStatus::Type::Missing)
  {
    // Read as the server reads it for its settings, and byte for byte to
    // tell whether the file in place is the very file.
    std::string bytes;
    std::optional<std::string> refusal;
    try
    {
      if (there.Kind == FileStatus::Type::Regular)
      {
        WaitUntilReplaceable(*server.Folder);
      }
      refusal = ReadInPlace(server, bytes);
    }
    catch (const Failure& failure)
    {
      refusal = std::string(CannotOpenConfig);
      if (there.Kind == FileStatus::Type::Regular && server.Is != Outcome::NotDeployed)
      {
        // Replaced unseen, it could not be put back.
        NotDeployed(server, failure.what());
      }
    }
    const CheckResult check =
        refusal ? CheckResult{} : CheckSettingsText(platform::AsServerReads(bytes));
    before = check.Settings;
    changes.Before = before ? Changes::InPlace::Loads : Changes::InPlace::Refused;
    changes.Refusal = refusal ? *refusal : check.Error ? check.Error->Text : "";
    changes.SameBytes = !refusal && bytes == request.Bytes;
  }
  for (const Setting& setting : SettingsTable)
  {
    const nlohmann::ordered_json after = SettingValue(setting, request.Settings);
    const nlohmann::ordered_json old =
        before ? SettingValue(setting, *before) : nlohmann::ordered_json(nullptr);
    if (old != after)
    {
      changes.Settings.push_back({setting.Key, old, after});
    }
  }
  return changes;
}

void Deploy(std::vector<Server>& servers, const DeployRequest& request, StatusLine& shown)
{
  ResolveFolders(servers);
  const FolderLocks locks(servers, request.DryRun ? LockKind::Probe : LockKind::Exclusive,
                          std::chrono::steady_clock::now() + request.LockTimeout, shown);
  // Every server's changes are judged before anything is written.
  for (Server& server : servers)
  {
    server.Predicted = request.DryRun;
    try
    {
      if (server.Entry.ServerDir)
      {
        Prepare(server, request);
      }
    }
    catch (const Failure& failure)
    {
      NotDeployed(server, Placed(failure, server));
    }
  }
  const std::vector<Server*> written = WriteInTurn(servers, request);
  TakeReloads(written, ReloadAll(written, request.Timeout, request.DryRun, shown));
  if (request.DryRun)
  {
    return;
  }
  const std::vector<Server*> rolled_back = PutBackRefused(written);
  const std::vector<ReloadResult> again = ReloadAll(rolled_back, request.Timeout, false, shown);
  for (std::size_t k = 0; k < rolled_back.size(); ++k)
  {
    rolled_back[k]->AfterRollback = again[k];
  }
}
} // namespace configtool
