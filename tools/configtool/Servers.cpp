/*
 * Works out where each server's settings file lives by opening folders one name at a time and
 * following symbolic links itself, so that it can check every link's owner. Walk splits a relative
 * path into names. Step opens one name, and when that name is a link, Followed checks the link,
 * counts it and continues from its target; Step and Followed call each other. One link counter,
 * passed by reference, covers the whole resolution of a server, from the server folder to the
 * file. ResolveFolder opens the plugin folder and lets FindFile follow links at the file's name,
 * while ResolveFolders records each server's Failure instead of stopping.
 */
#include "configtool/Servers.h"

#include <utility>

#include "configtool/Text.h"
#include "settings/SettingsLocation.h"

namespace configtool
{
namespace
{
namespace fs = std::filesystem;
using platform::FileStatus;
using platform::Folder;

// As the system itself gives up on a chain of links.
constexpr int MostLinks = 40;

// A link with a second name may have been linked there by anyone, whoever
// made it first.
[[noreturn]] void Untrusted(const fs::path& link, const FileStatus& status, const char* what)
{
  // More than one hard link makes the owner meaningless, so the message names the owner only
  // otherwise; Kind::Link lets callers rethrow this failure unchanged.
  throw Failure(Utf8(link) + " is a link " +
                    (status.Links > 1 ? "with another name, a hard link anyone could have made"
                                      : "made by " + status.OwnerName) +
                    "; a deploy follows only links made by an administrator or by the user "
                    "running it: replace it with the " +
                    what + " itself, or have one of them make the link",
                Failure::Kind::Link);
}

Folder Step(const Folder& from, const std::string& name, int& links);

// Opens the folders of a relative path one by one, from `from`.
Folder Walk(Folder from, const fs::path& relative, int& links)
{
  // Iterating a path yields its names: empty names from a trailing separator, ".", and the root
  // are skipped, so "a/./b/" takes two steps, while ".." is handed on to Step.
  for (const fs::path& part : relative)
  {
    const std::string name = Utf8(part);
    if (!name.empty() && name != "." && part != part.root_directory())
    {
      from = Step(from, name, links);
    }
  }
  return from;
}

// Where a link leads, trusted: the folder of its target, and the target's
// own name there (empty when the target is that folder).
std::pair<Folder, std::string> Followed(const Folder& at, const std::string& name,
                                        const FileStatus& status, const char* what, int& links)
{
  // Checked before the link is counted or read, so an untrusted link is never followed.
  if (!status.OwnedByTrusted || status.Links > 1)
  {
    Untrusted(at.Path / PathFromUtf8(name), status, what);
  }
  // The counter is shared across the whole chain, so the 41st link met anywhere on the way fails.
  if (++links > MostLinks)
  {
    throw Failure(Utf8(at.Path / PathFromUtf8(name)) + ": too many links on the way");
  }
  const fs::path target = PathFromUtf8(platform::ReadLink(at, name));
  // An absolute target restarts from its root; a relative one restarts from a fresh handle on the
  // folder that holds the link.
  Folder start = target.is_absolute() ? platform::OpenFolder(target.root_path())
                                      : platform::OpenFolderIn(at, ".");
  // For example, target "/srv/a/config.json" walks "srv/a" from "/" and leaves "config.json", and
  // target "../b" walks ".." and leaves "b".
  const fs::path parent =
      target.is_absolute() ? target.relative_path().parent_path() : target.parent_path();
  return {Walk(std::move(start), parent, links), Utf8(target.filename())};
}

Folder Step(const Folder& from, const std::string& name, int& links)
{
  // ".." is opened directly and never examined as a possible link.
  const FileStatus status = name == ".." ? FileStatus{} : platform::Look(from, name);
  if (status.Kind != FileStatus::Type::Link)
  {
    return platform::OpenFolderIn(from, name);
  }
  auto [folder, last] = Followed(from, name, status, "folder", links);
  // The target's last name may itself be a link, so it is stepped into again, and each further
  // link is counted through Followed.
  return last.empty() ? std::move(folder) : Step(folder, last, links);
}

// The folder and name where the settings file lives, its links followed.
void FindFile(ServerFolder& found, const fs::path& file, int& links)
{
  // The search starts at the file's own name from ConfigFileBelowServer, in a fresh handle on the
  // plugin folder.
  found.Home = platform::OpenFolderIn(found.Plugin, ".");
  found.Name = fs::path(ConfigFileBelowServer).filename().string();
  std::optional<std::string> first_link;
  // The loop stops at the first name that is not a link, whether it is a file, something else, or
  // missing.
  for (FileStatus status = platform::Look(found.Home, found.Name);
       status.Kind == FileStatus::Type::Link; status = platform::Look(found.Home, found.Name))
  {
    // Only the first link's text is kept, so the message quotes the link the operator sees rather
    // than the end of a chain.
    first_link = first_link.value_or(platform::ReadLink(found.Home, found.Name));
    try
    {
      auto [folder, name] = Followed(found.Home, found.Name, status, "file", links);
      found.Home = std::move(folder);
      found.Name = std::move(name);
      // An existing target of any kind goes round again to be checked for another link; a missing
      // one falls through to the dangling-link error.
      if (platform::Look(found.Home, found.Name).Kind != FileStatus::Type::Missing)
      {
        continue;
      }
    }
    catch (const Failure& failure)
    {
      // Untrusted-link failures propagate as they are; any other Failure while following is
      // reported as a link to something that does not exist.
      if (failure.What() == Failure::Kind::Link)
      {
        throw;
      }
    }
    throw Failure(Utf8(file) + " is a link to " + *first_link + ", which does not exist");
  }
}
// Where a server's password comes from, for when the server refuses it.
std::string PasswordSourceText(const ClusterServer& server)
{
  const std::string at = PlaceText(server.PasswordSourceAt);
  if (server.PasswordFile)
  {
    return "the password in " + Utf8(*server.PasswordFile) + " (passwordFile at " + at + ")";
  }
  // Without a passwordFile, the variable's name is used, and it is empty when neither is set.
  return "the password in the variable " + server.PasswordEnv.value_or("") + " (passwordEnv at " +
         at + ")";
}
} // namespace

std::vector<Server> ServersOf(std::vector<ClusterServer> entries)
{
  // PasswordSource is worked out from each entry before that entry is moved into Entry.
  std::vector<Server> servers(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
  {
    servers[i].PasswordSource = PasswordSourceText(entries[i]);
    servers[i].Entry = std::move(entries[i]);
  }
  return servers;
}

ServerFolder ResolveFolder(const fs::path& server_dir)
{
  const fs::path file = ConfigFilePathIn(server_dir);
  ServerFolder found;
  int links = 0;
  try
  {
    // The server folder is the operator's own word: links to it are theirs.
    found.Plugin = Walk(platform::OpenFolder(server_dir),
                        fs::path(ConfigFileBelowServer).relative_path().parent_path(), links);
  }
  catch (const Failure& failure)
  {
    if (failure.What() == Failure::Kind::Link)
    {
      throw;
    }
    // Non-link failures are rewrapped as Folder failures, with the reason kept both in the text
    // and on its own.
    throw Failure("cannot create a file in " + Utf8(file.parent_path()) + ": " + failure.Reason(),
                  failure.Reason(), Failure::Kind::Folder);
  }
  // Outside the try, so FindFile's failures reach the caller unchanged, and it continues the same
  // link count.
  FindFile(found, file, links);
  found.File = file;
  found.Previous = file.parent_path() / PreviousName;
  // File is the path as named below the server folder; Target is where the file really lives once
  // links are followed.
  found.Target = found.Home.Path / PathFromUtf8(found.Name);
  return found;
}

void ResolveFolders(std::vector<Server>& servers)
{
  for (Server& server : servers)
  {
    // A server without a serverDir keeps both Folder and FolderProblem empty.
    if (!server.Entry.ServerDir)
    {
      continue;
    }
    try
    {
      server.Folder = ResolveFolder(*server.Entry.ServerDir);
    }
    catch (const Failure& failure)
    {
      // One server's failure is kept on that server and does not stop the others.
      server.FolderProblem = failure;
    }
  }
}

std::string WithPlace(const std::string& problem, const Server& server)
{
  return problem + " (its serverDir is set at " + PlaceText(server.Entry.ServerDirAt) + ")";
}
} // namespace configtool
