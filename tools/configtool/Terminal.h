#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace configtool
{
// Whether to colour what goes to standard output: a terminal, and nobody
// set NO_COLOR.
bool ColourWanted();

// Whether standard error takes a status line: a terminal that is not dumb.
bool StatusLineWanted();

// One status line on a terminal while the tool waits. The loops that wait
// say what they wait for as often as they come round; it is drawn a
// quarter of a second after the wait began, redrawn in place at most four
// times a second with the time waited, and erased when the wait is over.
// What it shows passes the printable filter: names, paths and records
// come from files. Off, it draws nothing.
class StatusLine
{
public:
  StatusLine(std::ostream& out, bool on) : out_(out), on_(on) {}
  ~StatusLine() { Clear(); }
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // A wait begins now.
  void Begin();
  // Still waiting, for `what`.
  void Show(const std::string& what);
  // The wait is over: the line is erased.
  void Clear();

private:
  using Clock = std::chrono::steady_clock;
  std::ostream& out_;
  bool on_;
  bool drawn_ = false;
  Clock::time_point since_;
  Clock::time_point drawn_at_;
};
} // namespace configtool
