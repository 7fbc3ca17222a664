#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "configtool/Servers.h"
#include "settings/SettingsValues.h"

namespace configtool
{
class StatusLine;

struct DeployRequest
{
  std::string Bytes; // the file, checked
  CorpseSettingsValues Settings;
  bool DryRun = false;
  std::chrono::milliseconds Timeout{5000};
  std::chrono::milliseconds LockTimeout{30000}; // how long to wait for a folder another holds
};

// What putting the request's file in place would change on a server whose
// folder is resolved, judged from the file in place, read through its
// folder within the size limit; that file is kept open in the server, for
// its copy and a rollback.
Changes JudgeChanges(Server& server, const DeployRequest& request);

// Deploys to each server with a folder: its folder resolved and locked,
// what a killed deploy left there removed, its changes judged, then the
// file put in place atomically with the replaced one kept as
// config.json.previous, one server at a time in the cluster's order, then
// every server reloaded at once; a server that refuses gets its previous
// file back and is reloaded again, and only then are the folders let go.
// Servers sharing one file through links get it written once. A folder
// another deploy holds for longer than the request's LockTimeout is left as
// it was.
//
// A dry run is the same first steps stopped before the write: the folder
// resolved, its lock file opened as the deploy would but not locked, the
// file staged there and removed at once, and each server logged in to
// without a command, to tell what the deploy would do or what would stop
// it, in the outcome words the deploy would use.
void Deploy(std::vector<Server>& servers, const DeployRequest& request, StatusLine& shown);
} // namespace configtool
