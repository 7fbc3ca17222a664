#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "configtool/Outcome.h"
#include "rcon/Client.h"

namespace configtool
{
class StatusLine;

struct ReloadResult
{
  Outcome Is = Outcome::Unexpected;
  std::string Reply; // what the server answered, when it answered
  std::string Error; // why there is no reload, in words
  std::chrono::milliseconds Elapsed{0};
};

// What an RCON exchange of Ashgrove.Reload comes to: Reloaded, Refused (the
// plugin's own refusal), or how it failed.
ReloadResult Classify(const rcon::ExchangeResult& exchange);

struct Server;

// Sends Ashgrove.Reload to every server at once, so that all of them take
// about as long as the slowest, each step waiting at most `timeout`; the
// results come in the servers' order. With `login_only` it only logs in, to
// learn whether each server answers and takes its password: Reloaded then
// says it does, and nothing is reloaded. `shown` tells who is awaited.
std::vector<ReloadResult> ReloadAll(const std::vector<Server*>& servers,
                                    std::chrono::milliseconds timeout, bool login_only,
                                    StatusLine& shown);
} // namespace configtool
