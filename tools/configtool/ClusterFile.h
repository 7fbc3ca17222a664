#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rcon/Client.h"

namespace configtool
{
// A place in a file, as FILE:LINE:COLUMN.
struct FilePlace
{
  std::string File;
  int Line = 0;
  int Column = 0;
};

// Something wrong with a cluster file or what it names: at a place in the
// file, or, without one, about the file as a whole.
struct ClusterProblem
{
  std::optional<FilePlace> At;
  std::string Message;
};

// "FILE:LINE:COLUMN".
std::string PlaceText(const FilePlace& place);

// "FILE:LINE:COLUMN: error: MESSAGE", or the message alone.
std::string ProblemText(const ClusterProblem& problem);

// One game server of a cluster, as its cluster file describes it.
struct ClusterServer
{
  std::string Name;
  rcon::ServerAddress Address;
  // Exactly one of these gives the RCON password; relative paths are taken
  // from the cluster file's folder.
  std::optional<std::filesystem::path> PasswordFile;
  std::optional<std::string> PasswordEnv;
  std::string Password; // read from its source, where the command needs it
  // The server's folder on this machine, the one below which the plugin
  // reads its settings file; none for a server that is only reloaded.
  std::optional<std::filesystem::path> ServerDir;
  // Where the file gives them, for errors found later.
  FilePlace PasswordSourceAt;
  FilePlace ServerDirAt;
};

// The servers a command works on, from a cluster file: those named (all
// when none is), in the file's order, with the passwords of those the
// command needs them for; or every problem of the file, of the names and of
// the password sources, in the file's order, each with its place.
struct Cluster
{
  std::string Shown; // the file, as the operator named it
  std::vector<ClusterServer> Servers;
  std::vector<ClusterProblem> Problems;
};

// Reads a cluster file strictly: {"servers": [{"name", "rcon",
// "passwordFile" or "passwordEnv", "serverDir"}, ...]} and nothing else. An
// unknown key, a key given twice, a duplicate name, a missing field, a bad
// address or a password written into the file itself is a problem; so is a
// name the file does not have, and a password that cannot be had.
Cluster ReadCluster(const std::filesystem::path& path, const std::vector<std::string>& names,
                    bool (*needs_password)(const ClusterServer&));

// The keys a server of a cluster file has: whether it must, and what it
// means, for the file's schema.
struct ClusterKey
{
  const char* Key;
  bool Required;
  const char* Meaning;
};
std::vector<ClusterKey> ClusterKeys();

// The JSON Schema (draft 2020-12) of the cluster file, as shipped in
// config/cluster.schema.json.
nlohmann::ordered_json ClusterSchema();
} // namespace configtool
