/*
 * Runs the check, schema, reload and deploy commands and returns each one's exit status. Each run
 * gathers what it found into one Result and hands it to an Output. Output writes it once, as text
 * or with --json as a single JSON document, and also reports failures that stop a command before
 * any server is contacted. Reload and deploy first get their servers from --rcon or a cluster
 * file, then time the work on them and turn the servers' outcomes into a ClusterReport. Meanwhile
 * a terminal status line shows progress, and it is cleared before the result is written.
 */
#include "configtool/Commands.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "configtool/ClusterFile.h"
#include "configtool/ClusterReport.h"
#include "configtool/Deploy.h"
#include "configtool/FolderLock.h"
#include "configtool/Report.h"
#include "configtool/Schema.h"
#include "configtool/SettingsCheck.h"
#include "configtool/SourceFile.h"
#include "configtool/Terminal.h"
#include "configtool/Text.h"
#include "configtool/platform/Platform.h"
#include "rcon/Address.h"
#include "rcon/Password.h"
#include "settings/LoadErrors.h"
#include "settings/SettingsLocation.h"

namespace configtool
{
namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::ordered_json;

std::chrono::milliseconds Milliseconds(double seconds)
{
  // Rounds to the nearest millisecond: 2.5 s gives 2500 ms, and 0.0014 s gives 1.4 + 0.5,
  // truncated to 1 ms.
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
}

std::chrono::milliseconds Since(Clock::time_point started)
{
  // Truncates to whole milliseconds on the steady clock, which changes to the wall clock do not
  // move.
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
}

// What a command came to, built once: the check of a settings file, the
// servers' rows, or why the command did nothing.
struct Result
{
  // As named on the command line, or "<stdin>".
  std::string Shown; // the settings file, as named
  std::optional<CheckResult> Check;
  bool Strict = false;
  std::string Heading; // above the rows
  std::optional<ClusterReport> Cluster;
  // When set, it takes the place of the rows in both text and JSON.
  std::string Error; // why a checked file went nowhere
  int Status = ExitLoads;
};

// Where a command's result goes: text for people on `out`, with its
// complaints on `errors`, or, with --json, one JSON document on `out` for
// scripts. On a terminal, a status line while the tool waits, and coloured
// outcomes.
class Output
{
public:
  // json_ is declared first, so it is initialised before colour_ and status_ read it. Colour
  // applies only to std::cout and the status line only to std::cerr, and --json turns off both.
  Output(const Command& command, std::ostream& out, std::ostream& errors)
      : json_(command.Json), out_(out), errors_(errors),
        colour_(!json_ && &out == &std::cout && ColourWanted()),
        status_(errors, !json_ && &errors == &std::cerr && StatusLineWanted())
  {
  }

  [[nodiscard]] bool Json() const { return json_; }
  StatusLine& Status() { return status_; }

  int Write(const Result& result)
  {
    // Cleared first so the result does not begin on the status line's text.
    status_.Clear();
    if (json_)
    {
      Dump(JsonOf(result));
    }
    else
    {
      out_ << TextOf(result);
    }
    return result.Status;
  }

  // A command that fails before it contacts anyone: each problem on a line
  // of its own on `errors`, or as JSON; wrong usage, as the status says.
  int Fail(const std::vector<ClusterProblem>& problems)
  {
    std::string text;
    std::string shown; // on a terminal, names and texts from files written out
    ordered_json list = ordered_json::array();
    for (const ClusterProblem& problem : problems)
    {
      // The plain text goes into the JSON, whose writer escapes it. The Printable form goes to the
      // terminal.
      text += (text.empty() ? "" : "\n") + ProblemText(problem);
      shown += (shown.empty() ? "" : "\n") + Printable(ProblemText(problem));
      // A problem with no place gets nulls, so every entry has the same four keys.
      list.push_back({{"file", problem.At ? ordered_json(problem.At->File) : nullptr},
                      {"line", problem.At ? ordered_json(problem.At->Line) : nullptr},
                      {"column", problem.At ? ordered_json(problem.At->Column) : nullptr},
                      {"message", problem.Message}});
    }
    if (json_)
    {
      // Holds an empty server list and the usage status, so a script finds servers and status even
      // on failure.
      Dump({{"error", text},
            {"errors", list},
            {"servers", ordered_json::array()},
            {"status", ExitUsage}});
    }
    else
    {
      errors_ << "ashgrove-config: " << shown << '\n';
    }
    return ExitUsage;
  }

  // One problem tied to no place in any file.
  int Fail(const std::string& message) { return Fail({{std::nullopt, message}}); }

  // On a terminal, every character past ASCII written as an escape: a
  // server's answer or a name from a file cannot move the cursor there.
  void Dump(const ordered_json& document)
  {
    // Escapes everything past ASCII only when stdout is a terminal, so piped output stays UTF-8.
    // Invalid UTF-8 is replaced instead of making dump throw.
    const bool ascii = &out_ == &std::cout && platform::IsTerminal(stdout);
    out_ << document.dump(2, ' ', ascii, ordered_json::error_handler_t::replace) << '\n';
  }

  // Something to know that is no result, such as what could not be cleaned.
  void Warn(const std::string& message)
  {
    errors_ << "ashgrove-config: " << Printable(message) << '\n';
  }

private:
  [[nodiscard]] std::string TextOf(const Result& result) const
  {
    std::string text = result.Check ? TextReport(result.Shown, *result.Check) : "";
    if (!result.Error.empty())
    {
      // An error takes the place of the rows. A deploy stopped by its check prints the check
      // report, a blank line and why nothing was deployed.
      return text + "\n" + result.Error + "\n";
    }
    if (result.Cluster)
    {
      // A blank line separates a check report from the heading and table.
      text += (result.Check ? "\n" : "") + result.Heading + TableText(*result.Cluster, colour_);
    }
    return text;
  }

  [[nodiscard]] static ordered_json JsonOf(const Result& result)
  {
    if (!result.Cluster && result.Error.empty())
    {
      // Only check's Result has neither a cluster nor an error, so its output is the check report
      // alone. Check must be set here.
      return JsonReport(result.Shown, *result.Check, result.Strict);
    }
    ordered_json document = ordered_json::object();
    if (result.Check)
    {
      // Assigned rather than merged, so "file" and "check" come first in the ordered output.
      document = {{"file", result.Shown},
                  {"check", JsonReport(result.Shown, *result.Check, result.Strict)}};
    }
    if (!result.Error.empty())
    {
      document["error"] = result.Error;
      document["servers"] = ordered_json::array();
      document["status"] = result.Status;
      return document;
    }
    // update adds the cluster report's keys after the ones above, overwriting any that share a
    // name.
    document.update(configtool::JsonOf(*result.Cluster));
    return document;
  }

  bool json_;
  std::ostream& out_;
  std::ostream& errors_;
  bool colour_;
  StatusLine status_;
};

Result Checked(const std::string& shown, const CheckResult& check, bool strict)
{
  Result result;
  result.Shown = shown;
  result.Check = check;
  result.Strict = strict;
  // CheckStatus turns the check and --strict into the exit status.
  result.Status = CheckStatus(check, strict);
  return result;
}

// The one server --rcon names, its password from --password-file or the
// environment, never both.
std::vector<Server> RconServer(const Command& command)
{
  std::string why;
  const auto address = rcon::ParseServerAddress(*command.Rcon, why);
  if (!address)
  {
    // An address fault is thrown as PasswordError too, so RunReload's single catch covers address
    // and password alike.
    throw rcon::PasswordError("--rcon " + *command.Rcon + ": " + why);
  }
  const std::string variable = rcon::PasswordVariable;
  // The second text is the complaint when both --password-file and the variable are given.
  auto password = rcon::ResolvePassword(
      {.File = command.PasswordFile, .Variable = variable},
      "the RCON password is given twice, in --password-file and in " + variable + ": give one");
  if (!password)
  {
    throw rcon::PasswordError("give the RCON password in --password-file FILE or in " + variable);
  }
  std::vector<Server> servers(1);
  // With no cluster file, the server is named after its address.
  servers[0].Entry.Name = rcon::Describe(*address);
  servers[0].Entry.Address = *address;
  servers[0].Entry.Password = std::move(*password);
  // The row's wording for where the password came from.
  servers[0].PasswordSource =
      command.PasswordFile ? "the password in " + Utf8(*command.PasswordFile) + " (--password-file)"
                           : std::string("the password in ") + variable;
  return servers;
}

// Reloads each server once no deploy holds its folder, so that what it
// answers holds for the file that stays; one whose folder stays held is
// not sent anything.
void ReloadUnlocked(std::vector<Server>& servers, const Command& command, StatusLine& shown)
{
  // Taken before the folders are resolved, so with --lock-timeout 30 the locks are given up 30 s
  // after this point.
  const Clock::time_point waited = Clock::now();
  ResolveFolders(servers);
  // Shared, so reloads can run side by side while a deploy, which locks a folder for itself, is
  // kept out. The locks stay in scope until the reloads have answered.
  const FolderLocks locks(servers, LockKind::Shared,
                          waited + Milliseconds(command.LockTimeoutSeconds), shown);
  std::vector<Server*> to_send;
  for (Server& server : servers)
  {
    if (server.HeldByAnother)
    {
      // The detail starts with "not sent:" and records how long the wait lasted.
      server.Reload = {Outcome::TimedOut, "", "not sent: " + *server.NotLocked, Since(waited)};
      server.Is = Outcome::TimedOut;
      continue;
    }
    to_send.push_back(&server);
  }
  // The loop below pairs the results with to_send by index, so they are taken to be in to_send's
  // order.
  const std::vector<ReloadResult> sent =
      ReloadAll(to_send, Milliseconds(command.TimeoutSeconds), false, shown);
  for (std::size_t k = 0; k < to_send.size(); ++k)
  {
    to_send[k]->Reload = sent[k];
    to_send[k]->Is = sent[k].Is;
  }
}

// The command that reloads one server of the cluster, waiting as this one
// was told to; none where the shell could not be given the cluster's path.
std::optional<std::string> ReloadCommandFor(const Command& command, const std::string& cluster)
{
  const std::optional<std::string> file = ShellWord(cluster);
  if (!file)
  {
    return std::nullopt;
  }
  // For example, "ashgrove-config reload --cluster <path> --timeout 2 --server", with the path as
  // ShellWord gives it.
  std::string finish = "ashgrove-config reload --cluster " + *file;
  for (const std::string& word : command.WaitOptions)
  {
    // A word ShellWord cannot quote goes in as typed.
    finish += " " + ShellWord(word).value_or(word);
  }
  // Ends with --server, so a server's name can be appended to it.
  return finish + " --server";
}

std::string DeployHeading(const Command& command, const std::string& file,
                          const std::string& cluster)
{
  return command.DryRun ? "a dry run: " + file + " would go to " + cluster +
                              "; nothing is written or reloaded:\n"
                        : "deploying " + file + " to " + cluster + ":\n";
}
} // namespace

int RunCheck(const Command& command, std::ostream& out, std::ostream& errors)
{
  Output output(command, out, errors);
  // --server-dir wins. Otherwise the given file is used, or config.json in the current folder.
  const fs::path path = command.ServerDir ? ConfigFilePathIn(*command.ServerDir)
                                          : command.File.value_or("config.json");
  // "-" reads the settings from standard input.
  const bool piped = path == "-";
  const std::string shown = piped ? "<stdin>" : Utf8(path);
  const FileCheck check = piped ? ReadStandardInput().Check : CheckSettingsFile(path);
  if (!check.Unreadable)
  {
    return output.Write(Checked(shown, check.Result, command.Strict));
  }
  // Also says what a reload would answer, since the server could not open the file either.
  const std::string message = "cannot read " + shown + ": " + *check.Unreadable +
                              " (a reload would answer \"" + std::string(CannotOpenConfig) + "\")";
  if (!output.Json())
  {
    return output.Fail(message);
  }
  // Keeps the check report's keys, with outcome "unreadable", so a script reads both cases alike.
  output.Dump(
      {{"file", shown},
       {"outcome", "unreadable"},
       {"status", ExitUsage},
       {"error",
        {{"text", CannotOpenConfig}, {"kind", KindWord(RefusalKind::Open)}, {"reason", message}}},
       {"warnings", ordered_json::array()}});
  return ExitUsage;
}

int RunSchema(const Command& command, std::ostream& out)
{
  out << (command.ClusterSchema ? ClusterSchema().dump(2) + "\n" : SchemaText());
  return ExitLoads;
}

int RunReload(const Command& command, std::ostream& out, std::ostream& errors)
{
  Output output(command, out, errors);
  std::vector<Server> servers;
  if (command.Rcon)
  {
    try
    {
      servers = RconServer(command);
    }
    catch (const rcon::PasswordError& error)
    {
      return output.Fail(error.what());
    }
  }
  else
  {
    // A reload needs no server folder, so every server the cluster names is kept.
    Cluster cluster = ReadCluster(*command.Cluster, command.Servers,
                                  [](const ClusterServer& /*server*/) { return true; });
    if (!cluster.Problems.empty())
    {
      return output.Fail(cluster.Problems);
    }
    servers = ServersOf(std::move(cluster.Servers));
  }
  // Started after the cluster file is read, so the time covers only the lock waits and the
  // reloads.
  const Clock::time_point started = Clock::now();
  ReloadUnlocked(servers, command, output.Status());
  Result result;
  result.Cluster = ReloadReport(servers, Since(started));
  result.Status = result.Cluster->Status;
  return output.Write(result);
}

int RunDeploy(const Command& command, std::ostream& out, std::ostream& errors)
{
  Output output(command, out, errors);
  // Only servers with a serverDir can be deployed to.
  Cluster cluster =
      ReadCluster(*command.Cluster, command.Servers,
                  [](const ClusterServer& server) { return server.ServerDir.has_value(); });
  if (!cluster.Problems.empty())
  {
    return output.Fail(cluster.Problems);
  }
  const std::string shown = Utf8(*command.File);
  SourceFile source;
  try
  {
    // ReadSourceFile throws Failure when the file changed while it was being read.
    source = ReadSourceFile(*command.File);
  }
  catch (const Failure& changed)
  {
    return output.Fail(changed.what());
  }
  if (source.Check.Unreadable)
  {
    return output.Fail("cannot read " + shown + ": " + *source.Check.Unreadable);
  }
  Result result = Checked(shown, source.Check.Result, command.Strict);
  // Nothing is written anywhere unless the file passes the check. With --strict, warnings alone
  // stop the deploy too.
  if (result.Status != ExitLoads)
  {
    result.Error = shown + " is deployed nowhere: " +
                   (result.Check->Error ? "the server would refuse it"
                                        : "it has warnings, and --strict is given");
    // Set to the refused status in both cases, the strict one included.
    result.Status = ExitRefused;
    return output.Write(result);
  }
  std::vector<Server> servers = ServersOf(std::move(cluster.Servers));
  // The bytes that were checked are the ones deployed, so a later change to the file on disk does
  // not reach the servers.
  const DeployRequest request{source.Bytes, *result.Check->Settings, command.DryRun,
                              Milliseconds(command.TimeoutSeconds),
                              Milliseconds(command.LockTimeoutSeconds)};
  const Clock::time_point started = Clock::now();
  Deploy(servers, request, output.Status());
  const std::chrono::milliseconds took = Since(started);
  for (const Server& server : servers)
  {
    // Leftover files of an earlier, interrupted deploy are reported on the error stream, apart
    // from the result.
    for (const std::string& leftover : server.Leftovers)
    {
      output.Warn(server.Entry.Name + ": " + leftover + " (left by a deploy stopped half-way)");
    }
  }
  result.Heading = DeployHeading(command, shown, cluster.Shown);
  // The finish command lets a row tell how to reload a server that has the new file but was not
  // reloaded.
  result.Cluster = DeployReport(servers, took, ReloadCommandFor(command, cluster.Shown));
  result.Status = result.Cluster->Status;
  return output.Write(result);
}
} // namespace configtool
