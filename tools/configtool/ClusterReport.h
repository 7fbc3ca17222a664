#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "configtool/Servers.h"

namespace configtool
{
// One server's line of a report: its name, address, outcome and what to
// know about it, indented notes below, and the same as JSON.
struct Row
{
  std::string Name;
  std::string Address;
  Outcome Is = Outcome::Skipped;
  std::string Detail;
  std::vector<std::string> Notes;
  nlohmann::ordered_json Json;
};

// What a reload or a deploy came to, built once: a row per server in the
// cluster file's order, a warning for the summary, the time it took, and
// the exit status (the worst outcome's; not reached wins over refused).
struct ClusterReport
{
  std::vector<Row> Rows;
  std::string Warning;
  std::chrono::milliseconds Took{0};
  int Status = ExitLoads;
};

ClusterReport ReloadReport(const std::vector<Server>& servers, std::chrono::milliseconds took);

// `finish` is the command that reloads one server by name, for a server
// that has the new file but could not be reloaded; none where no command
// can say it.
ClusterReport DeployReport(const std::vector<Server>& servers, std::chrono::milliseconds took,
                           const std::optional<std::string>& finish);

// For people: a line per server, then a summary; with `colour`, each
// outcome word coloured for a terminal.
std::string TableText(const ClusterReport& report, bool colour);

// For scripts: servers, status and seconds.
nlohmann::ordered_json JsonOf(const ClusterReport& report);
} // namespace configtool
