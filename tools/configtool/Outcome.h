#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "configtool/Report.h"

namespace configtool
{
// How a reload or a deploy of one server ended, in the order reports count
// them.
enum class Outcome
{
  Reloaded,            // the plugin answered "Reloaded config"
  Refused,             // it refused the file in place: it keeps its settings
  RolledBack,          // it refused the new file: the previous one is back
  DeployedNotReloaded, // the new file is in place; the server could not be reloaded
  NotDeployed,         // the file could not be written; nothing changed
  Skipped,             // no server folder in the cluster file
  DryRun,              // nothing would stop it; written and reloaded nowhere
  Unreachable,         // no connection, or it broke off
  AuthFailed,          // wrong password
  TimedOut,            // no complete answer in time
  Unexpected,          // an answer that is neither
};

// Each outcome's word, its colour on a terminal (green went well, red
// failed, yellow needs a look, cyan a dry run's) and the exit status it
// makes.
struct OutcomeFacts
{
  Outcome Is;
  std::string_view Word;
  std::string_view Colour;
  int Exit;
};

inline constexpr std::array<OutcomeFacts, 11> Outcomes = {{
    {Outcome::Reloaded, "reloaded", "32", ExitLoads},
    {Outcome::Refused, "refused", "31", ExitRefused},
    {Outcome::RolledBack, "rolled-back", "31", ExitRefused},
    {Outcome::DeployedNotReloaded, "deployed-not-reloaded", "33", ExitNotReached},
    {Outcome::NotDeployed, "not-deployed", "31", ExitRefused},
    {Outcome::Skipped, "skipped", "33", ExitLoads},
    {Outcome::DryRun, "dry-run", "36", ExitLoads},
    {Outcome::Unreachable, "unreachable", "31", ExitNotReached},
    {Outcome::AuthFailed, "auth-failed", "31", ExitNotReached},
    {Outcome::TimedOut, "timed-out", "33", ExitNotReached},
    {Outcome::Unexpected, "unexpected", "33", ExitNotReached},
}};

constexpr const OutcomeFacts& FactsOf(Outcome outcome)
{
  return Outcomes[static_cast<std::size_t>(outcome)];
}
} // namespace configtool
