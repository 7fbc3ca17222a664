/*
 * Turns the per-server outcomes of a cluster reload or deploy into a ClusterReport: one Row per
 * server with a short detail, indented notes and a JSON object, plus an exit status and the time
 * taken. ReloadReport and DeployReport build the rows; DeployRow adds change notes, rollback
 * wording and a command to finish the job. TableText renders the rows as aligned columns, with the
 * outcome word optionally in ANSI colour, followed by any warning and a summary line. JsonOf wraps
 * the rows' JSON objects. Both builders set Status to the highest Exit among the rows' outcomes.
 */
#include "configtool/ClusterReport.h"

#include <algorithm>

#include <fmt/format.h>

#include "configtool/Text.h"
#include "rcon/Address.h"

namespace configtool
{
namespace
{
using nlohmann::ordered_json;

std::string Milliseconds(std::chrono::milliseconds elapsed)
{
  // For example, 42 ms gives "in 42 ms".
  return fmt::format("in {} ms", elapsed.count());
}

// What a reload came to, in a few words.
std::string ReloadDetail(const ReloadResult& result)
{
  // Success shows the time and a refusal shows the server's reply; every other outcome shows
  // Error.
  switch (result.Is)
  {
  case Outcome::Reloaded:
    return Milliseconds(result.Elapsed);
  case Outcome::Refused:
    return result.Reply;
  default:
    return result.Error;
  }
}

// What would help where a reload could not happen; nothing where trying
// again is all there is to do.
std::string NextStep(const ReloadResult& result, const Server& server)
{
  // Only when the server records where its password came from, such as a file or variable, is the
  // operator pointed at it.
  if (result.Is == Outcome::AuthFailed && !server.PasswordSource.empty())
  {
    return "check " + server.PasswordSource;
  }
  // A reply starting "Unknown command" is taken to mean the command reached the server but nothing
  // handled it.
  if (result.Is == Outcome::Unexpected && result.Reply.starts_with("Unknown command"))
  {
    return "is the plugin loaded on this server?";
  }
  return "";
}

std::string WithNextStep(const std::string& detail, const std::string& next)
{
  // "timed out" with "check X" gives "timed out; check X"; an empty next leaves the detail alone.
  return next.empty() ? detail : detail + "; " + next;
}

ordered_json TextOrNull(const std::string& text)
{
  // Empty text becomes JSON null, so readers see absence instead of "".
  return text.empty() ? ordered_json(nullptr) : ordered_json(text);
}

// The fields every server's JSON has, for an outcome and the reload that
// came to it.
ordered_json ServerJson(const Server& server, Outcome is, const std::optional<ReloadResult>& reload,
                        const std::string& error)
{
  // Every key is present for every server. Without a reload, reply, milliseconds and next are
  // null, and error prefers the given text, falling back to the reload's Error.
  return {{"name", server.Entry.Name},
          {"address", rcon::Describe(server.Entry.Address)},
          {"outcome", FactsOf(is).Word},
          {"reply", reload ? TextOrNull(reload->Reply) : nullptr},
          {"error", TextOrNull(error.empty() && reload ? reload->Error : error)},
          {"milliseconds", reload ? ordered_json(reload->Elapsed.count()) : nullptr},
          {"next", reload ? TextOrNull(NextStep(*reload, server)) : nullptr}};
}

Row RowOf(const Server& server, std::string detail, ordered_json json)
{
  // Notes are left empty here; DeployRow fills them.
  return {server.Entry.Name, rcon::Describe(server.Entry.Address), server.Is, std::move(detail), {},
          std::move(json)};
}

// Whether a deploy that ended so left the new settings in force.
bool InForce(Outcome outcome)
{
  // Only these three outcomes count as not in force; every other, DeployedNotReloaded included,
  // counts as in force.
  return outcome != Outcome::RolledBack && outcome != Outcome::Refused &&
         outcome != Outcome::NotDeployed;
}

std::vector<std::string> ChangeNotes(const Changes& changes, Outcome outcome)
{
  if (changes.SameBytes)
  {
    // Identical bytes give this single note, and the per-setting list is skipped.
    return {"unchanged: the same bytes are in place"};
  }
  std::vector<std::string> notes;
  if (changes.Before == Changes::InPlace::Missing)
  {
    notes.emplace_back("no config.json in place yet");
  }
  else if (changes.Before == Changes::InPlace::Refused)
  {
    notes.push_back("the file in place would be refused: " + changes.Refusal);
  }
  else if (changes.Settings.empty())
  {
    notes.emplace_back("the same settings; only the file's text differs");
  }
  // The longest key sets the column: with keys "a" and "port", "a" is padded to four characters so
  // the values line up.
  std::size_t width = 0;
  for (const SettingChange& change : changes.Settings)
  {
    width = std::max(width, change.Key.size());
  }
  // The heading appears only when there are settings to list and the outcome leaves them out of
  // force.
  if (!changes.Settings.empty() && !InForce(outcome))
  {
    notes.emplace_back("not in force:");
  }
  for (const SettingChange& change : changes.Settings)
  {
    // A null Old marks a newly added key, shown as "key  value"; otherwise "key  old → new".
    // Values are shown as JSON text through dump().
    notes.push_back(change.Old.is_null()
                        ? fmt::format("{:<{}}  {}", change.Key, width, change.New.dump())
                        : fmt::format("{:<{}}  {} \u2192 {}", change.Key, width, change.Old.dump(),
                                      change.New.dump()));
  }
  return notes;
}

ordered_json ChangesJson(const Changes& changes)
{
  ordered_json settings = ordered_json::array();
  for (const SettingChange& change : changes.Settings)
  {
    settings.push_back({{"key", change.Key}, {"old", change.Old}, {"new", change.New}});
  }
  // Any InPlace that is neither Missing nor Loads is written as "refused".
  const char* before = changes.Before == Changes::InPlace::Missing ? "missing"
                       : changes.Before == Changes::InPlace::Loads ? "loads"
                                                                   : "refused";
  return {{"unchanged", changes.SameBytes},
          {"inPlace", before},
          {"refusal", TextOrNull(changes.Refusal)},
          {"settings", settings}};
}

// How a rollback went: the file put back (or the new one removed, when there
// was none), and the server's answer to reloading again.
std::string RollbackDetail(const Server& server)
{
  // True only when a second reload was tried and succeeded.
  const bool reloaded = server.AfterRollback && server.AfterRollback->Is == Outcome::Reloaded;
  // Starts from the first reload's reply, so server.Reload must be set for a rolled-back server.
  std::string detail =
      server.Reload->Reply + (server.HadPrevious ? "; the previous file is back"
                                                 : "; the new file is removed again, as there "
                                                   "was none before");
  // With no second reload, or a successful one, the sentence ends here; a success adds " and
  // reloaded".
  if (reloaded || !server.AfterRollback)
  {
    return detail + (reloaded ? " and reloaded" : "");
  }
  const ReloadResult& again = *server.AfterRollback;
  // The wording depends on whether a previous file was restored or the new one removed.
  if (again.Is == Outcome::Refused)
  {
    return detail +
           (server.HadPrevious ? ", but the server refuses it too: "
                               : ", but the server refuses to do without it: ") +
           again.Reply;
  }
  return fmt::format("{}, but reloading again: {} {}", detail, FactsOf(again.Is).Word,
                     ReloadDetail(again));
}

// The command that finishes the job on a server; none where it cannot be
// written for the shell it is meant for.
std::optional<std::string> FinishCommand(const std::optional<std::string>& finish,
                                         const std::string& name)
{
  const std::optional<std::string> word = ShellWord(name);
  // Both are needed, the finish prefix and a shell word for the name; if ShellWord cannot give
  // one, there is no command.
  return finish && word ? std::optional(*finish + " " + *word) : std::nullopt;
}

std::string NotReloadedDetail(const Server& server, const std::optional<std::string>& finish)
{
  const std::string next = NextStep(*server.Reload, server);
  // Predicted rows describe what would happen, so no finishing command is offered.
  if (server.Predicted)
  {
    return WithNextStep(ReloadDetail(*server.Reload), next) +
           "; the file would be put in place and not reloaded";
  }
  // A next step ending in '?' is a question, so it reads "is the plugin loaded on this server?
  // Once it is, to reload it: …"; any other next step is followed by "; then, ".
  const std::string then = next.empty()         ? ""
                           : next.back() == '?' ? next + " Once it is, "
                                                : next + "; then, ";
  const std::optional<std::string> command = FinishCommand(finish, server.Entry.Name);
  return fmt::format("{}; {}to reload it: {}", ReloadDetail(*server.Reload), then,
                     command.value_or("ashgrove-config reload with --server and its name (no "
                                      "command is shown: the shell would read a character of "
                                      "the name or the cluster file's path as its own)"));
}

std::string DeployDetail(const Server& server, const std::optional<std::string>& finish)
{
  switch (server.Is)
  {
  case Outcome::Reloaded:
    return Milliseconds(server.Reload->Elapsed);
  case Outcome::Refused:
    // The file stays in place because another server that shares it accepted it.
    if (!server.SharedWith.empty())
    {
      return server.Reload->Reply + "; the refused file stays in place: it is shared with " +
             server.SharedWith + ", which did not refuse it";
    }
    // Which sentence is used depends only on whether Error is empty.
    return server.Reload->Reply +
           (server.Error.empty()
                ? "; the same bytes were in place before"
                : "; the previous file could not be put back, so the refused one is in place: " +
                      server.Error);
  case Outcome::RolledBack:
    return RollbackDetail(server);
  case Outcome::DeployedNotReloaded:
    return NotReloadedDetail(server, finish);
  case Outcome::Skipped:
    return "no serverDir in the cluster file";
  case Outcome::DryRun:
    return "the folder takes the file and the server its password; nothing written or reloaded";
  // Any remaining outcome shows its Error text.
  default:
    return server.Error;
  }
}

// Whether this deploy left a new file in the server's folder: one put back,
// or the same bytes found in place, is none.
bool Written(const Server& server)
{
  // A refused deploy still counts as written when it left new bytes in place; predicted rows and
  // identical bytes never count.
  return (server.Is == Outcome::Reloaded || server.Is == Outcome::Refused ||
          server.Is == Outcome::DeployedNotReloaded) &&
         !server.Predicted && !server.What.SameBytes;
}

Row DeployRow(const Server& server, const std::optional<std::string>& finish)
{
  const std::string detail = DeployDetail(server, finish);
  const bool skipped = server.Is == Outcome::Skipped;
  // The JSON "error" holds the detail for skipped rows, the sharing note for a shared refusal, and
  // the server's Error otherwise.
  const std::string error =
      skipped ? detail
      : !server.SharedWith.empty()
          ? "it is shared with " + server.SharedWith + ", which did not refuse it"
          : server.Error;
  ordered_json json = ServerJson(server, server.Is, server.Reload, error);
  json["changes"] = skipped ? ordered_json(nullptr) : ChangesJson(server.What);
  json["written"] = Written(server);
  // The second reload gets a full server object of its own, with its own outcome, or null when
  // there was none.
  json["afterRollback"] =
      server.AfterRollback ? ServerJson(server, server.AfterRollback->Is, server.AfterRollback, "")
                           : ordered_json(nullptr);
  // Offered only for a real, not predicted, deploy that was written but not reloaded.
  const std::optional<std::string> command =
      server.Is == Outcome::DeployedNotReloaded && !server.Predicted
          ? FinishCommand(finish, server.Entry.Name)
          : std::nullopt;
  json["reloadCommand"] = command ? ordered_json(*command) : ordered_json(nullptr);
  Row row = RowOf(server, detail, std::move(json));
  // Skipped rows have no changes to note.
  row.Notes = skipped ? std::vector<std::string>{} : ChangeNotes(server.What, server.Is);
  return row;
}

int StatusOf(const std::vector<Row>& rows)
{
  // ExitLoads is the floor, so an empty report also gets ExitLoads; each row can only raise it.
  int status = ExitLoads;
  for (const Row& row : rows)
  {
    status = std::max(status, FactsOf(row.Is).Exit);
  }
  return status;
}

// "6 servers in 5.01 s: 3 reloaded, 2 refused, 1 timed-out", the outcomes
// in the order of their table.
std::string Summary(const ClusterReport& report)
{
  std::string counts;
  // Counts follow the order of the Outcomes table, and outcomes with no rows are left out.
  for (const OutcomeFacts& facts : Outcomes)
  {
    const auto count = std::count_if(report.Rows.begin(), report.Rows.end(),
                                     [&](const Row& row) { return row.Is == facts.Is; });
    if (count > 0)
    {
      counts += fmt::format("{}{} {}", counts.empty() ? "" : ", ", count, facts.Word);
    }
  }
  const std::size_t servers = report.Rows.size();
  // "1 server" or "N servers"; Took is shown in seconds to two decimals, so 5012 ms gives "5.01
  // s".
  return fmt::format("{} server{} in {:.2f} s: {}\n", servers, servers == 1 ? "" : "s",
                     std::chrono::duration<double>(report.Took).count(), counts);
}
} // namespace

ClusterReport ReloadReport(const std::vector<Server>& servers, std::chrono::milliseconds took)
{
  ClusterReport report;
  for (const Server& server : servers)
  {
    // Every server passed in must have a Reload result.
    const ReloadResult& reload = *server.Reload;
    report.Rows.push_back(RowOf(server,
                                WithNextStep(ReloadDetail(reload), NextStep(reload, server)),
                                ServerJson(server, server.Is, reload, "")));
  }
  report.Took = took;
  report.Status = StatusOf(report.Rows);
  return report;
}

ClusterReport DeployReport(const std::vector<Server>& servers, std::chrono::milliseconds took,
                           const std::optional<std::string>& finish)
{
  ClusterReport report;
  for (const Server& server : servers)
  {
    report.Rows.push_back(DeployRow(server, finish));
  }
  // Every row saying "skipped" is easy to misread as success.
  if (!servers.empty() &&
      std::all_of(servers.begin(), servers.end(),
                  [](const Server& server) { return server.Is == Outcome::Skipped; }))
  {
    // The list must be non-empty, because all_of over no servers is true.
    report.Warning = "nothing was deployed: no selected server has a serverDir\n";
  }
  report.Took = took;
  report.Status = StatusOf(report.Rows);
  return report;
}

std::string TableText(const ClusterReport& report, bool colour)
{
  const std::vector<Row>& rows = report.Rows;
  // A lone server named by its address shows it once.
  const bool names =
      std::any_of(rows.begin(), rows.end(), [](const Row& row) { return row.Name != row.Address; });
  // The widths are measured over all rows; the name's width uses its Printable form, since that is
  // what gets printed.
  std::size_t name_width = 0;
  std::size_t address_width = 0;
  std::size_t outcome_width = 0;
  for (const Row& row : rows)
  {
    name_width = std::max(name_width, Printable(row.Name).size());
    address_width = std::max(address_width, row.Address.size());
    outcome_width = std::max(outcome_width, FactsOf(row.Is).Word.size());
  }
  std::string out;
  for (const Row& row : rows)
  {
    const OutcomeFacts& facts = FactsOf(row.Is);
    // The colour escapes wrap the word, so the padding below is computed from the plain word
    // length to keep columns aligned.
    const std::string word = colour ? fmt::format("\x1b[{}m{}\x1b[0m", facts.Colour, facts.Word)
                                    : std::string(facts.Word);
    std::string line = names ? fmt::format("{:<{}}  ", Printable(row.Name), name_width) : "";
    // Padding is added by hand after the word, because a `{:<}` width would also count the escape
    // bytes.
    line += fmt::format("{:<{}}  {}{}  {}", row.Address, address_width, word,
                        std::string(outcome_width - facts.Word.size(), ' '), Printable(row.Detail));
    // Trims trailing spaces, for example when the detail is empty.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
    for (const std::string& note : row.Notes)
    {
      out += "    " + Printable(note) + "\n";
    }
  }
  // Warning and Summary each end with a newline, and Warning is empty unless DeployReport set it.
  return out + report.Warning + Summary(report);
}

ordered_json JsonOf(const ClusterReport& report)
{
  ordered_json servers = ordered_json::array();
  for (const Row& row : report.Rows)
  {
    servers.push_back(row.Json);
  }
  // Rows keep their order, and the elapsed time goes out as fractional seconds.
  return {{"servers", std::move(servers)},
          {"status", report.Status},
          {"seconds", std::chrono::duration<double>(report.Took).count()}};
}
} // namespace configtool
