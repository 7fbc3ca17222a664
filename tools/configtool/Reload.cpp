/*
 * Reload.cpp reaches each server's remote console, either sending the reload command or only
 * logging in, and turns each exchange into a ReloadResult. ReloadAll starts one thread per server,
 * and each thread runs Exchanged with its own io_context. Each thread writes its result into a
 * shared vector under a mutex, while the calling thread redraws the status line until every slot
 * is done, then joins the threads. Classify maps the exchange's outcome through OutcomeOf, judging
 * an answered reply by its text. Results come back in the order of the servers given, which is the
 * index TakeReloads in Deploy pairs them by.
 */
#include "configtool/Reload.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/ReloadTexts.h"
#include "configtool/Servers.h"
#include "configtool/Terminal.h"
#include "configtool/Text.h"
#include "settings/LoadErrors.h"

namespace configtool
{
namespace
{
// An answer counts as Reloaded only when it equals ReloadedAnswer exactly, and as Refused when
// IsLoadFailure recognises it; any other text is Unexpected, as is an exchange whose own outcome
// is Unexpected.
Outcome OutcomeOf(const rcon::ExchangeResult& exchange)
{
  switch (exchange.Outcome)
  {
  case rcon::ExchangeOutcome::Answered:
    return exchange.Reply == ReloadedAnswer ? Outcome::Reloaded
           : IsLoadFailure(exchange.Reply)  ? Outcome::Refused
                                            : Outcome::Unexpected;
  case rcon::ExchangeOutcome::Unreachable:
    return Outcome::Unreachable;
  case rcon::ExchangeOutcome::AuthFailed:
    return Outcome::AuthFailed;
  case rcon::ExchangeOutcome::TimedOut:
    return Outcome::TimedOut;
  case rcon::ExchangeOutcome::Unexpected:
    break;
  }
  return Outcome::Unexpected;
}

ReloadResult Exchanged(const ClusterServer& target, std::chrono::milliseconds timeout,
                       bool login_only)
{
  ReloadResult result;
  const auto done = [&result, login_only](const rcon::ExchangeResult& exchange)
  {
    result = Classify(exchange);
    // Logging in only, any answer counts as Reloaded, with no reply or error and the exchange's
    // elapsed time kept; a failed login keeps what Classify made of it.
    if (login_only && exchange.Outcome == rcon::ExchangeOutcome::Answered)
    {
      result = {Outcome::Reloaded, "", "", exchange.Elapsed};
    }
  };
  try
  {
    asio::io_context io;
    if (login_only)
    {
      rcon::LogIn(io, target.Address, target.Password, timeout, done);
    }
    else
    {
      rcon::SendCommand(io, target.Address, target.Password, ReloadCommandName, timeout, done);
    }
    io.run();
  }
  catch (const std::exception& error)
  {
    // A throw while setting up or running the exchange becomes Unexpected, carrying its message
    // and no elapsed time.
    result = {Outcome::Unexpected, "", error.what(), {}};
  }
  return result;
}

// Who is still awaited, for the status line.
std::string Awaited(const std::vector<Server*>& servers, const std::vector<bool>& done,
                    bool login_only)
{
  std::vector<std::string> left;
  for (std::size_t i = 0; i < servers.size(); ++i)
  {
    if (!done[i])
    {
      left.push_back(servers[i]->Entry.Name);
    }
  }
  // For example, three servers with only "b" not yet done gives "reloading: waiting for 1 of 3
  // (b)".
  return fmt::format("{}: waiting for {} of {} ({})", login_only ? "logging in" : "reloading",
                     left.size(), servers.size(), fmt::join(left, ", "));
}
} // namespace

ReloadResult Classify(const rcon::ExchangeResult& exchange)
{
  ReloadResult result{OutcomeOf(exchange), exchange.Reply, exchange.Error, exchange.Elapsed};
  if (result.Is == Outcome::Unexpected && exchange.Outcome == rcon::ExchangeOutcome::Answered)
  {
    // Neither "Reloaded config" nor a load's error: shown as it came.
    result.Error = "answered " + Quote(exchange.Reply);
  }
  return result;
}

// Each server on a thread of its own: the system looks host names up one at
// a time for each io_context, and a slow name must not hold up the others.
// This thread waits for them, and redraws the status line meanwhile.
std::vector<ReloadResult> ReloadAll(const std::vector<Server*>& servers,
                                    std::chrono::milliseconds timeout, bool login_only,
                                    StatusLine& shown)
{
  std::vector<ReloadResult> results(servers.size());
  std::vector<bool> done(servers.size(), false);
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<std::thread> threads;
  threads.reserve(servers.size());
  for (std::size_t i = 0; i < servers.size(); ++i)
  {
    try
    {
      // The lambda captures the locals by reference, which is why every thread is joined before
      // they go out of scope.
      threads.emplace_back(
          [&, i]
          {
            ReloadResult result = Exchanged(servers[i]->Entry, timeout, login_only);
            const std::lock_guard lock(mutex);
            results[i] = std::move(result);
            done[i] = true;
            finished.notify_one();
          });
    }
    catch (const std::system_error& error)
    {
      // Out of threads: the servers not started are not contacted, and
      // those that were are waited for.
      const std::lock_guard lock(mutex);
      // Marking the rest done lets the wait below end without a thread for them.
      for (std::size_t rest = i; rest < servers.size(); ++rest)
      {
        results[rest] = {
            Outcome::Unexpected, "", std::string("not contacted: ") + error.what(), {}};
        done[rest] = true;
      }
      break;
    }
  }
  shown.Begin();
  {
    std::unique_lock lock(mutex);
    while (std::find(done.begin(), done.end(), false) != done.end())
    {
      // The 50 ms timeout redraws the status line even when no thread finishes, and the loop
      // re-checks `done` itself against spurious wakeups.
      finished.wait_for(lock, std::chrono::milliseconds(50));
      shown.Show(Awaited(servers, done, login_only));
    }
  }
  for (std::thread& thread : threads)
  {
    // By now every result is in; joining only waits for each thread to leave its lambda.
    thread.join();
  }
  shown.Clear();
  return results;
}
} // namespace configtool
