#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "configtool/ClusterFile.h"
#include "configtool/Outcome.h"
#include "configtool/Reload.h"
#include "configtool/platform/Platform.h"

namespace configtool
{
// A setting whose value the deploy changes, each value as the reports give
// it; Old is null when the file in place gives none.
struct SettingChange
{
  std::string Key;
  nlohmann::ordered_json Old;
  nlohmann::ordered_json New;
};

// What a deploy changes on one server, judged from the file now in place.
struct Changes
{
  enum class InPlace
  {
    Missing,
    Loads,
    Refused, // the server would refuse it; Refusal says why
  };
  InPlace Before = InPlace::Missing;
  std::string Refusal;
  bool SameBytes = false; // not written again, but reloaded
  std::vector<SettingChange> Settings;
};

// Where a server's settings file is, worked out once: the plugin's folder,
// where the copy of a replaced file is kept, and the folder and name where
// the file itself lives (another server's, through a link), each held
// open; and their paths, as messages name them.
struct ServerFolder
{
  platform::Folder Plugin;
  platform::Folder Home;
  std::string Name;
  std::filesystem::path File;     // config.json below the server folder
  std::filesystem::path Previous; // the kept copy beside it
  std::filesystem::path Target;   // where the file lives, trusted links followed
};

// The name of the copy of the replaced file, in the plugin's folder.
inline constexpr const char* PreviousName = "config.json.previous";

// One server of a command, from the cluster file to the report: its entry,
// its folder resolved once, its lock, the file the deploy found in place,
// and what became of it.
struct Server
{
  ClusterServer Entry;
  // Where its password comes from, for when the server refuses it: "the
  // password in FILE (passwordFile at cluster.json:LINE:COLUMN)".
  std::string PasswordSource;
  std::optional<ServerFolder> Folder;
  std::optional<Failure> FolderProblem; // why its folder could not be resolved
  std::optional<std::string> NotLocked; // why its folder is not locked
  bool HeldByAnother = false;           // ... because another process holds it
  // The file found in place, and the identity of its copy once kept.
  platform::FileStatus InPlace;
  platform::Identity Kept;
  Server* Writer = nullptr; // whose write put the file in place, for servers sharing one

  Outcome Is = Outcome::Skipped;
  Changes What;
  std::optional<ReloadResult> Reload;        // after the new file was put in place
  std::optional<ReloadResult> AfterRollback; // after the previous file was put back
  std::string Error;                         // why it was not deployed or not rolled back
  std::string SharedWith;   // refused, but the file stays for these servers, which share it
  bool HadPrevious = false; // a file was in place before this deploy
  bool Predicted = false;   // a dry run's: what the deploy would do
  // Temporary files a killed deploy left that could not be removed, and why.
  std::vector<std::string> Leftovers;
};

std::vector<Server> ServersOf(std::vector<ClusterServer> entries);

// Opens the plugin's folder below a server folder, and the folder where
// its config.json lives, one name at a time. Below the server folder a
// link is followed only when the user running the tool, or the system's
// administrators, made it: anyone else could point it at a file the tool
// must not touch. Throws Failure saying what stands in the way.
ServerFolder ResolveFolder(const std::filesystem::path& server_dir);

// Resolves the folder of every server that has one, each once.
void ResolveFolders(std::vector<Server>& servers);

// A problem of a server's folder, with where the cluster file sets it.
std::string WithPlace(const std::string& problem, const Server& server);
} // namespace configtool
