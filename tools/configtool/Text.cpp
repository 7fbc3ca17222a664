/*
 * Text helpers for messages and the terminal. They convert paths to and from UTF-8, write out what
 * a terminal would act on, quote as JSON, give reasons a path is no file, replace a mark, quote
 * for a shell and guess a mistyped word. Printable rests on Character, which decodes one UTF-8
 * character at a time and yields length 0 for anything it refuses. ShellWord builds on Printable,
 * and WithGuess on Nearest, which compares lower-cased words by EditDistance.
 */
#include "configtool/Text.h"

#include "configtool/platform/Platform.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace configtool
{
namespace
{
std::string Lowered(std::string_view text)
{
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Edits (insertions, deletions, substitutions) between two short words.
std::size_t EditDistance(std::string_view a, std::string_view b)
{
  // Only one row of the edit table is kept: after round i, row[j] is the distance between the
  // first i letters of `a` and the first j of `b`; "kitten" and "sitting" end at 3.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
  {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i)
  {
    // Holds the previous round's row[j-1] before this round overwrites it, which is the
    // substitution cell.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
    {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}
// The UTF-8 character the text starts with, its length and code point;
// length 0 for a control character, a byte that starts none, or a
// character written longer than it needs (an ESC in three bytes, say).
std::pair<std::size_t, char32_t> Character(std::string_view text)
{
  const auto first = static_cast<unsigned char>(text[0]);
  // 0xC0 and 0xC1 can only start an overlong two-byte form, and leads above 0xF4 only code points
  // past U+10FFFF, so they get 0, as does a continuation byte 0x80 to 0xBF standing first.
  const std::size_t length = first < 0x20 || first == 0x7F   ? 0
                             : first < 0x80                  ? 1
                             : first >= 0xC2 && first < 0xE0 ? 2
                             : first >= 0xE0 && first < 0xF0 ? 3
                             : first >= 0xF0 && first < 0xF5 ? 4
                                                             : 0;
  if (length == 0 || length > text.size())
  {
    return {0, 0};
  }
  // Keeps the lead byte's payload bits: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  char32_t point = length == 1 ? first : first & (0x7FU >> length);
  for (std::size_t i = 1; i < length; ++i)
  {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0U) != 0x80U)
    {
      return {0, 0};
    }
    point = (point << 6U) | (next & 0x3FU);
  }
  constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
  // Overlong forms, points past U+10FFFF and UTF-16 surrogates are refused: E0 80 80 decodes to 0,
  // below the 0x800 a three-byte form needs.
  if (point < Least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
  {
    return {0, 0};
  }
  return {length, point};
}
} // namespace

std::string Utf8(const std::filesystem::path& path)
{
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::filesystem::path PathFromUtf8(const std::string& text)
{
  return {std::u8string(text.begin(), text.end())};
}

std::string Printable(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();)
  {
    const auto [length, point] = Character(text.substr(i));
    if (length == 0)
    {
      // A refused byte is written out alone and decoding starts afresh at the next one; length is
      // 0, so the step below adds nothing.
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i++]));
    }
    else if ((point >= 0x80 && point <= 0x9F) || (point >= 0x202A && point <= 0x202E) ||
             (point >= 0x2066 && point <= 0x2069))
    {
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(point));
    }
    else
    {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string Quote(std::string_view text)
{
  // Invalid UTF-8 becomes U+FFFD instead of throwing, and with ensure_ascii false other non-ASCII
  // text stays as it is.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> NoFileReason(const std::filesystem::file_status& status,
                                        const std::error_code& error)
{
  switch (status.type())
  {
  case std::filesystem::file_type::regular:
    return std::nullopt;
  // `none` means the status could not be found out, so the error carries the reason.
  case std::filesystem::file_type::none:
    return error.message();
  case std::filesystem::file_type::not_found:
    return "no such file";
  case std::filesystem::file_type::directory:
    return "it is a folder";
  default:
    return "it is not a regular file";
  }
}

std::string WithMark(std::string text, std::string_view mark, std::string_view value)
{
  if (const auto at = text.find(mark); at != std::string::npos)
  {
    text.replace(at, mark.size(), value);
  }
  return text;
}

std::string WithGuess(std::string message, std::string_view word,
                      const std::vector<std::string>& known, bool quoted)
{
  if (const auto nearest = Nearest(word, known))
  {
    message += "; did you mean " + (quoted ? Quote(*nearest) : *nearest) + "?";
  }
  return message;
}

std::optional<std::string> Nearest(std::string_view word,
                                   const std::vector<std::string>& candidates)
{
  const std::string lowered = Lowered(word);
  const std::string* best = nullptr;
  std::size_t best_distance = 4; // more edits than this is another word
  for (const std::string& candidate : candidates)
  {
    // A word mostly changed is another word, not a slip.
    const std::size_t distance = EditDistance(lowered, Lowered(candidate));
    // The distance must beat the best so far (under 4 at the start) and be at most half the word's
    // length: a 3-letter word allows one edit. Ties keep the earlier candidate, and case costs
    // nothing because both sides are lowered.
    if (distance < best_distance && distance <= word.size() / 2)
    {
      best = &candidate;
      best_distance = distance;
    }
  }
  if (best == nullptr)
  {
    return std::nullopt;
  }
  return *best;
}
} // namespace configtool

namespace configtool
{
std::optional<std::string> ShellWord(const std::string& text)
{
  if (Printable(text) != text)
  {
    return std::nullopt; // what the report shows of it is not what the shell must be given
  }
  // A word made only of these characters needs no quotes in either shell; the empty word falls
  // through and is quoted.
  if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789-_./:=+,@") == std::string::npos)
  {
    return text;
  }
  if (platform::WindowsShells)
  {
    if (text.find_first_of("\"%!$`") != std::string::npos)
    {
      return std::nullopt;
    }
    return "\"" + text + "\"";
  }
  std::string quoted = "'";
  for (const char c : text)
  {
    // Nothing is special inside single quotes, so a quote closes the string, an escaped quote
    // follows and a new string opens: it's becomes 'it'\''s'.
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}
} // namespace configtool
