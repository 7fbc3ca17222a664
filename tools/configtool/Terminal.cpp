/*
 * Decides from the environment and the platform whether standard output gets colour and standard
 * error a status line, and draws that line. Begin stamps the start of a wait; Show redraws in
 * place only once the wait has passed the delay and the last draw is as old; Clear erases whatever
 * was drawn.
 */
#include "configtool/Terminal.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "configtool/Text.h"
#include "configtool/platform/Platform.h"

namespace configtool
{
namespace
{
// Serves both as the wait before the first draw and as the least gap between draws, which caps
// redraws at four a second.
constexpr auto Redraw = std::chrono::milliseconds(250);

bool SetInEnvironment(const char* name)
{
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool DumbTerminal()
{
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term) == "dumb";
}

// Cut to fit the line, between UTF-8 characters.
std::string Fitted(std::string text, std::size_t columns)
{
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
  {
    // Only bytes that start a UTF-8 character are counted, and the text is cut just before the one
    // that reaches `columns`: with 3 columns, "abcd" becomes "ab".
    if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U && ++seen == columns)
    {
      text.resize(i);
      break;
    }
  }
  return text;
}
} // namespace

bool ColourWanted()
{
  return !SetInEnvironment("NO_COLOR") && !DumbTerminal() && platform::IsTerminal(stdout);
}

bool StatusLineWanted()
{
  return !DumbTerminal() && platform::IsTerminal(stderr);
}

void StatusLine::Begin()
{
  since_ = Clock::now();
}

void StatusLine::Show(const std::string& what)
{
  const Clock::time_point now = Clock::now();
  if (!on_ || now - since_ < Redraw || (drawn_ && now - drawn_at_ < Redraw))
  {
    return;
  }
  const double seconds = std::chrono::duration<double>(now - since_).count();
  out_ << "\r\x1b[K"
       << Fitted(fmt::format("{} {:.1f} s", Printable(what), seconds),
                 platform::TerminalColumns() - 1)
       << std::flush;
  drawn_ = true;
  drawn_at_ = now;
}

void StatusLine::Clear()
{
  if (drawn_)
  {
    out_ << "\r\x1b[K" << std::flush;
    drawn_ = false;
  }
}
} // namespace configtool
