/*
 * Judges a settings file as the server's reader would load it, and collects warnings about it.
 * CheckSettingsText runs ReadSettingsText with a SettingsReading that records the file's layout
 * and the setting that failed. RefusalOf turns each kind of exception into a Refusal with a key
 * and a position where one is known. Parse and overflow errors return at once, while a successful
 * read, a type refusal or a range refusal goes on to CheckLayout, whose warnings Findings sorts
 * into file order. CheckSettingsFile adds the file-system checks before the read, and Effects
 * describes what the loaded values do.
 */
#include "configtool/SettingsCheck.h"

#include "configtool/Schema.h"
#include "configtool/Text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "settings/ConfigFile.h"
#include "settings/LoadErrors.h"
#include "settings/SettingsReader.h"
#include "settings/SettingsTable.h"

namespace configtool
{
namespace
{
// Whole seconds as the reader cuts them; beyond 2^53 the file is refused
// for its range anyway and only the sign matters.
long long WholeSeconds(double value)
{
  // The limit is 2^53; clamping keeps the cast in range, so 1e300 becomes 2^53 and -1e300 becomes
  // -2^53.
  constexpr double Limit = 9007199254740992.0;
  return static_cast<long long>(std::trunc(std::clamp(value, -Limit, Limit)));
}

std::optional<double> NumberValue(const std::string& text)
{
  double value = 0.0;
  // The whole text must parse as a number; a failed parse or any leftover character gives nullopt.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
  {
    return std::nullopt;
  }
  return value;
}

// The warnings about one file, placed by the offsets the reader noted.
class Findings
{
public:
  explicit Findings(std::string_view bytes) : bytes_(bytes) {}

  // Positions are computed on demand from byte offsets into the file's bytes.
  [[nodiscard]] Location Position(std::size_t at) const { return PositionOf(bytes_, at); }

  void Add(std::string kind, std::string message, std::size_t at)
  {
    list_.push_back({std::move(kind), std::move(message), Position(at)});
  }

  std::vector<Finding> InFileOrder()
  {
    std::stable_sort(list_.begin(), list_.end(),
                     [](const Finding& a, const Finding& b)
                     {
                       const Location far{1 << 30, 0};
                       const Location& x = a.At ? *a.At : far;
                       const Location& y = b.At ? *b.At : far;
                       return x.Line != y.Line ? x.Line < y.Line : x.Column < y.Column;
                     });
    return std::move(list_);
  }

private:
  std::string_view bytes_;
  std::vector<Finding> list_;
};

void CheckUnknownKey(const TopLevelMember& member, Findings& findings)
{
  // The schema key and known settings pass without a warning.
  if (member.Name == SchemaKey || FindSetting(member.Name) != nullptr)
  {
    return;
  }
  std::string message = "unknown key " + Quote(member.Name) + " is ignored";
  // A suggestion is added only when NearestKey finds a close key.
  if (const auto nearest = NearestKey(member.Name))
  {
    message += "; did you mean " + Quote(*nearest) + "?";
  }
  findings.Add("unknown-key", message, member.KeyAt);
}

void CheckDuration(const TopLevelMember& member,
                   const std::optional<CorpseSettingsValues>& settings, Findings& findings)
{
  const Setting* setting = FindSetting(member.Name);
  if (setting == nullptr || setting->Kind != SettingKind::Duration)
  {
    return;
  }
  const std::string name = Quote(member.Name);
  std::optional<double> seconds;
  // A boolean duration counts as 1 or 0 seconds; "false" gives 0 and so also draws the
  // non-positive warning below.
  if (member.Kind == JsonKind::Boolean)
  {
    const bool on = member.Text == "true";
    seconds = on ? 1.0 : 0.0;
    findings.Add("boolean-duration",
                 fmt::format("{} is {}, which counts as {} second{}", name, member.Text, on ? 1 : 0,
                             on ? "" : "s"),
                 member.ValueAt);
  }
  else if (member.Kind == JsonKind::Number)
  {
    seconds = NumberValue(member.Text);
    // Only finite non-integers are warned about: 2.5 reports "leaving 2 seconds", and -0.5
    // truncates to 0, which also draws the non-positive warning.
    if (seconds && std::isfinite(*seconds) && std::trunc(*seconds) != *seconds)
    {
      findings.Add("fraction",
                   fmt::format("{} is {}; the fraction is cut, leaving {} seconds", name,
                               member.Text, WholeSeconds(*seconds)),
                   member.ValueAt);
    }
  }
  // Strings and other kinds leave seconds empty, so they get no range warning here.
  if (seconds && WholeSeconds(*seconds) <= 0)
  {
    findings.Add("non-positive",
                 fmt::format("{} is {} seconds; it is written to the body as it is", name,
                             WholeSeconds(*seconds)),
                 member.ValueAt);
  }
  // A duration left at its default while its switch is off just spells the
  // default out, as the sample file does; any other value was meant to do
  // something.
  const Setting& governing = SwitchOf(*setting);
  // Needs loaded settings, and compares the value in force with DefaultSettings; this warning is
  // placed at the key, not at the value.
  if (settings && governing.ValueIn(*settings) == 0 &&
      setting->ValueIn(*settings) != setting->ValueIn(DefaultSettings))
  {
    findings.Add("switch-off",
                 fmt::format("{} has no effect: {} is false", name, Quote(governing.Key)),
                 member.KeyAt);
  }
}

void CheckMembers(const SettingsFilePlaces& layout,
                  const std::optional<CorpseSettingsValues>& settings, Findings& findings)
{
  // Maps each name to the last member seen with that name.
  std::map<std::string, const TopLevelMember*> last;
  for (const TopLevelMember& member : layout.Members)
  {
    CheckUnknownKey(member, findings);
    // emplace keeps the existing entry, so a repeat cites the earlier member, and the pointer then
    // moves on, so a third occurrence cites the second.
    const auto [earlier, first_time] = last.emplace(member.Name, &member);
    if (!first_time)
    {
      const Location before = findings.Position(earlier->second->KeyAt);
      findings.Add("duplicate-key",
                   fmt::format("key {} is given again (also at line {}, column {}); the last "
                               "one counts",
                               Quote(member.Name), before.Line, before.Column),
                   member.KeyAt);
      earlier->second = &member;
    }
  }
  // Only the value that counts is judged.
  for (const auto& [name, member] : last)
  {
    CheckDuration(*member, settings, findings);
  }
}

void CheckLayout(const SettingsFilePlaces& layout,
                 const std::optional<CorpseSettingsValues>& settings, Findings& findings)
{
  // Members are checked only when the top-level value is an object; nested keys and trailing text
  // are checked in every case.
  if (layout.ValueKind == JsonKind::Object)
  {
    CheckMembers(layout, settings, findings);
  }
  for (const NestedSettingsKey& nested : layout.NestedKeys)
  {
    findings.Add("nested-key",
                 fmt::format("{} inside a nested object is not read; only the keys of the "
                             "top-level object count",
                             Quote(nested.Name)),
                 nested.KeyAt);
  }
  if (layout.TrailingAt)
  {
    findings.Add("trailing-text", "text after the first JSON value is not read",
                 *layout.TrailingAt);
  }
}

Refusal RefusalOf(const std::exception& error, RefusalKind kind, const std::string& bytes,
                  const SettingsReading& reading)
{
  Refusal refusal{error.what(), kind, std::nullopt, std::nullopt};
  const SettingsFilePlaces& layout = reading.Layout;
  // A parse error is placed where reading stopped, a failing setting at its last value, and a
  // document error at the top-level value; anything else gets no position.
  if (refusal.Kind == RefusalKind::Parse && layout.ErrorAt)
  {
    refusal.At = PositionAfterReading(bytes, *layout.ErrorAt);
  }
  else if (reading.FailingSetting != nullptr)
  {
    refusal.Key = reading.FailingSetting->Key;
    // The faulty value is the key's last, which counts.
    if (const TopLevelMember* member = layout.LastMember(*refusal.Key))
    {
      refusal.At = PositionOf(bytes, member->ValueAt);
    }
  }
  else if (refusal.Kind == RefusalKind::Document && layout.ValueAt)
  {
    refusal.At = PositionOf(bytes, *layout.ValueAt);
  }
  return refusal;
}
} // namespace

const char* KindWord(RefusalKind kind)
{
  // This order must match the RefusalKind enumerators, because the enum's value is used as the
  // index.
  constexpr const char* Words[] = {"parse", "overflow", "document", "type",
                                   "range", "size",     "open"};
  return Words[static_cast<std::size_t>(kind)];
}

std::optional<std::string> NearestKey(std::string_view name)
{
  // The keys are copied into strings to build the candidate list for Nearest.
  std::vector<std::string> keys;
  for (const Setting& setting : SettingsTable)
  {
    keys.emplace_back(setting.Key);
  }
  return Nearest(name, keys);
}

CheckResult CheckSettingsText(const std::string& bytes)
{
  CheckResult result;
  SettingsReading reading;
  try
  {
    // The reader fills reading as it goes, so the layout and the failing setting are there even
    // when it throws.
    result.Settings = ReadSettingsText(bytes, &reading);
  }
  catch (const nlohmann::json::parse_error& error)
  {
    result.Error = RefusalOf(error, RefusalKind::Parse, bytes, reading);
    return result;
  }
  catch (const nlohmann::json::out_of_range& error)
  {
    // An overflow passes an empty reading, so its refusal has no key and no position.
    result.Error = RefusalOf(error, RefusalKind::Overflow, bytes, {});
    return result;
  }
  catch (const nlohmann::json::type_error& error)
  {
    // A type error tied to a setting is that setting's Type refusal; otherwise the document as a
    // whole has the wrong shape.
    result.Error = RefusalOf(
        error, reading.FailingSetting != nullptr ? RefusalKind::Type : RefusalKind::Document, bytes,
        reading);
  }
  catch (const std::out_of_range& error)
  {
    result.Error = RefusalOf(error, RefusalKind::Range, bytes, reading);
  }
  // Reached after a successful read and after type or range refusals; Settings is then empty, so
  // CheckDuration skips its switch-off warning.
  Findings findings(bytes);
  CheckLayout(reading.Layout, result.Settings, findings);
  result.Warnings = findings.InFileOrder();
  return result;
}

FileCheck CheckSettingsFile(const std::filesystem::path& path)
{
  FileCheck check;
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // status with an error_code reports type none when the system could not say what is at the path.
  if (status.type() == std::filesystem::file_type::none)
  {
    // The system would not say what is there (no right to search a folder
    // on the way, say): the server could not open it either.
    check.Result.Error =
        Refusal{std::string(CannotOpenConfig), RefusalKind::Open, std::nullopt, std::nullopt};
    return check;
  }
  // When the path is not a readable file, the reason goes to Unreadable and Result is left empty.
  if (auto why = NoFileReason(status, error))
  {
    check.Unreadable = std::move(why);
    return check;
  }
  std::string bytes;
  try
  {
    bytes = ReadConfigFileAt(path);
  }
  catch (const std::exception& refused)
  {
    // Too large, or gone or changed since it was looked at: the server
    // would refuse it with this very text.
    const std::string text = refused.what();
    // The kind is chosen by the message text: the cannot-open text gives Open, and any other text
    // gives Size.
    check.Result.Error =
        Refusal{text, text == CannotOpenConfig ? RefusalKind::Open : RefusalKind::Size,
                std::nullopt, std::nullopt};
    return check;
  }
  check.Result = CheckSettingsText(bytes);
  return check;
}

std::vector<std::string> Effects(const CorpseSettingsValues& settings)
{
  std::vector<std::string> lines;
  // Each duration writes the summary slot of its switch (SummaryLine), so durations that share a
  // switch write the same slot and the last one wins; slots that no switch uses stay as empty
  // strings.
  for (const Setting& duration : SettingsTable)
  {
    if (duration.Kind != SettingKind::Duration)
    {
      continue;
    }
    const Setting& governing = SwitchOf(duration);
    const auto at = static_cast<std::size_t>(governing.SummaryLine);
    // Grows the list so that the slot exists, and never shrinks it.
    lines.resize(std::max(lines.size(), at + 1));
    lines[at] = governing.ValueIn(settings) != 0
                    ? fmt::format("{}: {} s, {}", governing.Bodies, duration.ValueIn(settings),
                                  governing.WhenOn)
                    : fmt::format("{}: the game's own lifespan (switch off)", governing.Bodies);
  }
  // Always appended after every switch's slot.
  lines.emplace_back(
      "dead characters' item deposits: their class's default corpse lifespan (no setting)");
  return lines;
}
} // namespace configtool
