/*
 * Turns a CheckResult into the tool's two reports: text lines in the "file:line:column:
 * error/warning" form, and a JSON object with outcome, status, settings, effects, error and
 * warnings. Both walk SettingsTable in its order and print each value through SettingValue.
 * CheckStatus gives the exit status, which the JSON report also carries.
 */
#include "configtool/Report.h"

#include <utility>

#include <fmt/format.h>

#include "configtool/Text.h"
#include "settings/SettingsTable.h"

namespace configtool
{
namespace
{
// With no location the bare file name is returned, so the message still names the file; with one
// it reads like "config.json:3:7".
std::string Place(const std::string& file, const std::optional<Location>& at)
{
  if (!at)
  {
    return file;
  }
  return fmt::format("{}:{}:{}", file, at->Line, at->Column);
}

// A missing location becomes JSON null rather than an absent member, so "position" is always
// present.
nlohmann::ordered_json Position(const std::optional<Location>& at)
{
  if (!at)
  {
    return nullptr;
  }
  return {{"line", at->Line}, {"column", at->Column}};
}

nlohmann::ordered_json SettingsObject(const CorpseSettingsValues& settings)
{
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const Setting& setting : SettingsTable)
  {
    object[setting.Key] = SettingValue(setting, settings);
  }
  return object;
}

std::string SettingsLines(const CorpseSettingsValues& settings)
{
  std::string out;
  for (const Setting& setting : SettingsTable)
  {
    // The key is padded to 24 columns and the value is printed as JSON text, so strings keep their
    // quotes and switches print true or false.
    out += fmt::format("  {:<24}{}\n", setting.Key, SettingValue(setting, settings).dump());
  }
  for (const std::string& effect : Effects(settings))
  {
    out += "  " + effect + "\n";
  }
  return out;
}
} // namespace

// Switch values are held as numbers but reported as booleans: any nonzero value is true.
nlohmann::ordered_json SettingValue(const Setting& setting, const CorpseSettingsValues& values)
{
  if (setting.Kind == SettingKind::Switch)
  {
    return setting.ValueIn(values) != 0;
  }
  return setting.ValueIn(values);
}

// An error always refuses; under strict, any warning refuses too, even when the file loads.
int CheckStatus(const CheckResult& result, bool strict)
{
  if (result.Error || (strict && !result.Warnings.empty()))
  {
    return ExitRefused;
  }
  return ExitLoads;
}

std::string TextReport(const std::string& file, const CheckResult& result)
{
  std::string out;
  // The error branch wins over Settings; warnings are appended in either case.
  if (result.Error)
  {
    const Refusal& error = *result.Error;
    out += file + ": the server would refuse this file; a reload answers with this error and "
                  "keeps the settings in force:\n";
    out += Place(file, error.At) + ": error: " + Printable(error.Text) + "\n";
    if (error.Key)
    {
      out += Place(file, error.At) + ": note: this is the value of \"" + *error.Key + "\"\n";
    }
  }
  else if (result.Settings)
  {
    out += file + ": the server would load this file; the settings in force after a reload:\n";
    out += SettingsLines(*result.Settings);
  }
  for (const Finding& warning : result.Warnings)
  {
    out += Place(file, warning.At) + ": warning: " + Printable(warning.Message) + "\n";
  }
  return out;
}

nlohmann::ordered_json JsonReport(const std::string& file, const CheckResult& result, bool strict)
{
  nlohmann::ordered_json report;
  report["file"] = file;
  // The outcome depends only on Error, so under strict a file can read "loads" while its status is
  // ExitRefused.
  report["outcome"] = result.Error ? "refused" : "loads";
  report["status"] = CheckStatus(result, strict);
  if (result.Settings)
  {
    report["settings"] = SettingsObject(*result.Settings);
    report["effects"] = Effects(*result.Settings);
  }
  if (result.Error)
  {
    const Refusal& error = *result.Error;
    report["error"] = {{"text", error.Text},
                       {"kind", KindWord(error.Kind)},
                       {"key", error.Key ? nlohmann::ordered_json(*error.Key) : nullptr},
                       {"position", Position(error.At)}};
  }
  // "warnings" is always written, as an empty array when there are none.
  auto& warnings = report["warnings"] = nlohmann::ordered_json::array();
  for (const Finding& warning : result.Warnings)
  {
    warnings.push_back(
        {{"kind", warning.Kind}, {"message", warning.Message}, {"position", Position(warning.At)}});
  }
  return report;
}
} // namespace configtool
