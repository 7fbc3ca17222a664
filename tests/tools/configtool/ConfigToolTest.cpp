/*
 * Tests the settings checker end to end: file text goes through CheckSettingsText or
 * CheckSettingsFile into a result that carries warnings, a refusal or the settings read. That
 * result then feeds CheckStatus, JsonReport and TextReport. Refusals are compared word for word
 * with what the loaded plugin answers to a reload over RCON, and the reader is held to the shared
 * settings cases. Further cases cover unreadable paths, the guessing of mistyped keys and the
 * schema's duration range.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "configtool/ClusterFile.h"
#include "configtool/Report.h"
#include "configtool/Schema.h"
#include "configtool/SettingsCheck.h"
#include "configtool/Text.h"
#include "settings/ConfigFile.h"
#include "settings/SettingsReader.h"
#include "support/Errors.h"
#include "support/OtherUser.h"
#include "support/PluginFixture.h"
#include "support/SettingsCases.h"
#include "support/World.h"

namespace
{
using configtool::CheckSettingsText;
using configtool::Location;

// kind, line, column
using Spot = std::tuple<std::string, int, int>;

std::vector<Spot> Spots(const configtool::CheckResult& result)
{
  std::vector<Spot> spots;
  for (const auto& warning : result.Warnings)
  {
    spots.emplace_back(warning.Kind, warning.At ? warning.At->Line : 0,
                       warning.At ? warning.At->Column : 0);
  }
  return spots;
}

// One warning case: the file text, every warning expected in order, and a piece of the first
// warning's message.
struct WarningCase
{
  const char* Name;
  std::string File;
  std::vector<Spot> Expected;
  // The empty default is found at offset 0 of any message, so a case that gives no part checks
  // only the spots.
  const char* MessagePart = ""; // found in the first warning's message
};

// Lets gtest name a failing case by its Name rather than dumping its bytes.
void PrintTo(const WarningCase& c, std::ostream* out)
{
  *out << c.Name;
}

class ConfigToolWarnings : public ::testing::TestWithParam<WarningCase>
{
};

TEST_P(ConfigToolWarnings, PointAtWhatTheServerPassesOver)
{
  const WarningCase& c = GetParam();
  const auto result = CheckSettingsText(c.File);
  // Compares whole lists, so an extra, missing or reordered warning fails the case, not only a
  // wrong position.
  EXPECT_EQ(Spots(result), c.Expected);
  if (!c.Expected.empty())
  {
    // Guards the index below; with Expected equal to Spots, this fails only if the two lists
    // disagree.
    ASSERT_FALSE(result.Warnings.empty());
    EXPECT_NE(result.Warnings[0].Message.find(c.MessagePart), std::string::npos)
        << result.Warnings[0].Message;
  }
}

// Keys are placed at their opening quote and values at their first character: in
// {"wildDinosAffected": true, "wildCorpseDecayTime": 90.9} the 19-character first key ends at
// column 20, true ends at 27 and the second key runs from 29 to 49, so 90.9 starts at column 52. A
// duplicate is reported where it appears the second time, and the message points back at the
// first. Columns count bytes, so the three-byte BOM moves the quote of "bogus" to column 5.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigToolWarnings,
    ::testing::Values(
        WarningCase{
            "CleanFile", R"({"tamedDinosAffected": true, "tamedCorpseDecayTime": 3600})", {}},
        WarningCase{"SchemaKeyIsExpected", R"({"$schema": "./config.schema.json"})", {}},
        WarningCase{"SampleFileSpellsOutDefaults",
                    R"({"tamedDinosAffected": false, "tamedCorpseDecayTime": 1800,
                        "wildCorpseDecayTime": 300, "playersBodiesDecayTime": 1800})",
                    {}},
        WarningCase{"EscapedNameIsTheKey", R"({"tamed\u0044inosAffected": true})", {}},
        WarningCase{"TrailingBlanksAreNothing", "{}\n\r\n\t ", {}},
        WarningCase{"KeyOneLetterShort",
                    "{\n  \"tamedDinoAffected\": true\n}",
                    {{"unknown-key", 2, 3}},
                    "did you mean \"tamedDinosAffected\""},
        WarningCase{"KeyInAnotherCase",
                    R"({"WildDinosAffected": true})",
                    {{"unknown-key", 1, 2}},
                    "did you mean \"wildDinosAffected\""},
        WarningCase{"KeyFarFromAnyOther",
                    R"({"notes": "mine"})",
                    {{"unknown-key", 1, 2}},
                    "unknown key \"notes\" is ignored"},
        WarningCase{"KeyGivenTwice",
                    "{\"wildCorpseDecayTime\": 10,\n \"wildCorpseDecayTime\": 20, "
                    "\"wildDinosAffected\": true}",
                    {{"duplicate-key", 2, 2}},
                    "also at line 1, column 2"},
        WarningCase{
            "SettingsKeysInNestedObjects",
            R"({"more": {"tamedDinosAffected": true}, "list": [{"x": {"wildCorpseDecayTime": 5}}]})",
            {{"unknown-key", 1, 2},
             {"nested-key", 1, 11},
             {"unknown-key", 1, 40},
             {"nested-key", 1, 56}},
            "unknown key \"more\""},
        WarningCase{"FractionIsCut",
                    R"({"wildDinosAffected": true, "wildCorpseDecayTime": 90.9})",
                    {{"fraction", 1, 52}},
                    "leaving 90 seconds"},
        WarningCase{
            "WholeNumbersWrittenOtherwiseAreNoFraction",
            R"({"wildDinosAffected": true, "wildCorpseDecayTime": 9e1, "tamedDinosAffected": true, "tamedCorpseDecayTime": 90.0})",
            {}},
        WarningCase{"BooleanDuration",
                    R"({"playersBodiesAffected": true, "playersBodiesDecayTime": true})",
                    {{"boolean-duration", 1, 59}},
                    "counts as 1 second"},
        WarningCase{"FalseDurationIsAlsoZero",
                    R"({"playersBodiesAffected": true, "playersBodiesDecayTime": false})",
                    {{"boolean-duration", 1, 59}, {"non-positive", 1, 59}},
                    "counts as 0 seconds"},
        WarningCase{"DurationWithItsSwitchOff",
                    "{\n\"tamedCorpseDecayTime\": 3600}",
                    {{"switch-off", 2, 1}},
                    "\"tamedDinosAffected\" is false"},
        WarningCase{"NegativeDuration",
                    R"({"tamedDinosAffected": true, "tamedCorpseDecayTime": -5})",
                    {{"non-positive", 1, 54}},
                    "-5 seconds"},
        WarningCase{"SmallNegativeFractionIsCutToZero",
                    R"({"tamedDinosAffected": true, "tamedCorpseDecayTime": -0.5})",
                    {{"fraction", 1, 54}, {"non-positive", 1, 54}},
                    "leaving 0 seconds"},
        WarningCase{
            "OnlyTheValueThatCountsIsJudged",
            R"({"wildDinosAffected": true, "wildCorpseDecayTime": -1, "wildCorpseDecayTime": 60})",
            {{"duplicate-key", 1, 56}},
            "the last one counts"},
        WarningCase{"TextAfterTheValue",
                    "{\"wildDinosAffected\": true}\n  // done",
                    {{"trailing-text", 2, 3}},
                    "not read"},
        WarningCase{"ByteOrderMarkCountsInTheFirstLine",
                    "\xEF\xBB\xBF{\"bogus\": 1}",
                    {{"unknown-key", 1, 5}},
                    "\"bogus\""},
        WarningCase{"RefusedFilesStillGetTheirWarnings",
                    R"({"notes": 1, "wildDinosAffected": 1})",
                    {{"unknown-key", 1, 2}},
                    "\"notes\""}),
    [](const auto& test) { return std::string(test.param.Name); });

// A file the reader refuses, with the kind word, key and position the checker's refusal must
// carry; a nullopt key or position means the refusal has none.
struct RefusalCase
{
  const char* Name;
  std::string File;
  const char* Kind;
  std::optional<std::string> Key;
  std::optional<Location> At;
};

void PrintTo(const RefusalCase& c, std::ostream* out)
{
  *out << c.Name;
}

// Builds "{}" with spaces between the braces until the text is exactly size bytes; Padded(5) is "{
// }". The FileTooLarge case uses this to be one byte past ConfigFileLimit.
std::string Padded(std::size_t size)
{
  std::string text = "{}";
  text.insert(1, size - text.size(), ' ');
  return text;
}

// Positions follow the same rule as the warnings: in the LastOfTwiceGivenKeyIsTheFault case the
// second value "x" starts at column 47, because the last of two values for a key is the one read.
const RefusalCase Refusals[] = {
    {"TrailingComma", "{\n  \"wildDinosAffected\": true,\n}", "parse", std::nullopt,
     Location{3, 1}},
    {"Comment", "// settings\n{}", "parse", std::nullopt, Location{1, 1}},
    {"NumberTooLargeForADouble", R"({"tamedCorpseDecayTime": 1e999})", "overflow", std::nullopt,
     std::nullopt},
    {"ArrayDocument", " [1, 2]", "document", std::nullopt, Location{1, 2}},
    {"NullDocument", "null", "document", std::nullopt, Location{1, 1}},
    {"SwitchIsANumber", "{\"tamedDinosAffected\": true,\n \"wildDinosAffected\": 1}", "type",
     "wildDinosAffected", Location{2, 23}},
    {"DurationIsNull", R"({"tamedCorpseDecayTime": null})", "type", "tamedCorpseDecayTime",
     Location{1, 26}},
    {"LastOfTwiceGivenKeyIsTheFault", R"({"wildDinosAffected": 1, "wildDinosAffected": "x"})",
     "type", "wildDinosAffected", Location{1, 47}},
    {"DurationOutOfRange", R"({"wildCorpseDecayTime": 1e10})", "range", "wildCorpseDecayTime",
     Location{1, 25}},
    {"FileTooLarge", Padded(ConfigFileLimit + 1), "size", std::nullopt, std::nullopt},
};

// The plugin fixture supplies LoadPlugin and the server_ folder, so each refusal can also be put
// to the running plugin.
class ConfigToolRefusals : public testsupport::PluginTest,
                           public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(ConfigToolRefusals, SayExactlyWhatAReloadAnswers)
{
  const RefusalCase& c = GetParam();
  LoadPlugin();
  // The file must be on disk before the reload so that the plugin and the checker read the same
  // bytes.
  server_.WriteConfig(c.File);
  const std::string answer = testsupport::ReloadOverRcon();
  // The checker reads the file as an operator would give it to it.
  const configtool::FileCheck check = configtool::CheckSettingsFile(server_.ConfigPath());
  ASSERT_FALSE(check.Unreadable);
  ASSERT_TRUE(check.Result.Error);
  EXPECT_FALSE(check.Result.Settings);
  const configtool::Refusal& error = *check.Result.Error;
  // The checker's text must equal the reload's RCON answer byte for byte, which is the point of
  // this suite.
  EXPECT_EQ(error.Text, answer);
  EXPECT_EQ(configtool::KindWord(error.Kind), std::string(c.Kind));
  EXPECT_EQ(error.Key, c.Key);
  EXPECT_EQ(error.At, c.At);
  // A refusal fails the check even without strict mode.
  EXPECT_EQ(configtool::CheckStatus(check.Result, false), configtool::ExitRefused);
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigToolRefusals, ::testing::ValuesIn(Refusals),
                         [](const auto& test) { return std::string(test.param.Name); });

// Runs every shared load case through the checker: a case with Loaded expects those exact
// settings, and any other case expects the exact refusal text it lists.
TEST(ConfigToolReader, AgreesWithTheSettingsTestsOnEveryFile)
{
  for (const testsupport::LoadCase& c : testsupport::SettingsCases())
  {
    const auto result = CheckSettingsText(c.File);
    if (c.Loaded)
    {
      // ASSERT stops the case here, because the streamed message dereferences Error, which is only
      // valid when there is one.
      ASSERT_FALSE(result.Error) << c.Name << ": " << result.Error->Text;
      EXPECT_EQ(result.Settings, c.Loaded) << c.Name;
    }
    else
    {
      ASSERT_TRUE(result.Error) << c.Name;
      EXPECT_EQ(result.Error->Text, c.Error) << c.Name;
    }
  }
}

TEST(ConfigToolFiles, PathsThatCannotBeReadSayWhy)
{
  testsupport::ServerDirectory server;
  // A missing file and a folder are reported through Unreadable rather than as refusals.
  EXPECT_EQ(configtool::CheckSettingsFile(server.ConfigPath()).Unreadable, "no such file");
  EXPECT_EQ(configtool::CheckSettingsFile(server.ConfigPath().parent_path()).Unreadable,
            "it is a folder");
}

// Behind a folder the user may not search, a file is neither missing nor
// readable: the checker judges it as the server would, by the open that
// fails, and the cluster file gives the system's reason.
TEST(ConfigToolFiles, AFolderTheUserMayNotSearchIsNoMissingFile)
{
  testsupport::ServerDirectory server;
  server.WriteConfig("{}");
  const std::filesystem::path locked = server.ConfigPath().parent_path();
  const std::filesystem::path cluster = locked / "cluster.json";
  std::ofstream(cluster) << R"({"servers": []})";
  // Opens every folder from the one above the plugin folder up to the server root to search by
  // group and others, so that the only barrier for the other user is the locked folder itself.
  for (auto folder = locked.parent_path();
       folder != std::filesystem::path(server.Path()).parent_path(); folder = folder.parent_path())
  {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all |
                                             std::filesystem::perms::group_exec |
                                             std::filesystem::perms::others_exec);
  }
  // Owner-only access leaves the other user unable to search the folder, so config.json and
  // cluster.json behind it can be neither found nor opened.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);

  // Joins the Unreadable text, the refusal text and kind (or "loads") and the first cluster
  // problem into one string, so one comparison covers all three; at(0) throws if the cluster read
  // reported no problem.
  const std::optional<std::string> said = testsupport::AsNobody(
      [&]
      {
        const configtool::FileCheck check = configtool::CheckSettingsFile(server.ConfigPath());
        return check.Unreadable.value_or("") + "|" +
               (check.Result.Error ? check.Result.Error->Text + "|" +
                                         configtool::KindWord(check.Result.Error->Kind)
                                   : "loads") +
               "|" +
               configtool::ProblemText(
                   configtool::ReadCluster(cluster, {}, [](const auto&) { return false; })
                       .Problems.at(0));
      });
  // A nullopt result means the block could not run as another user, so the test is skipped rather
  // than failed.
  if (!said)
  {
    GTEST_SKIP() << "acting as another user needs root";
  }
  // The empty first field shows that the file is not called unreadable; it is refused with the
  // kind "open", the same as a failed open on the server.
  EXPECT_EQ(*said, "|Can't open config.json|open|cannot read the cluster file " + cluster.string() +
                       ": Permission denied");
}

TEST(ConfigToolStatus, StrictTurnsWarningsIntoARefusal)
{
  const auto clean = CheckSettingsText("{}");
  // The misspelled key yields only a warning, so the file still loads.
  const auto typo = CheckSettingsText(R"({"wildDinosAfected": true})");
  EXPECT_EQ(configtool::CheckStatus(clean, true), configtool::ExitLoads);
  EXPECT_EQ(configtool::CheckStatus(typo, false), configtool::ExitLoads);
  // In strict mode the same warning is enough to make the check return ExitRefused.
  EXPECT_EQ(configtool::CheckStatus(typo, true), configtool::ExitRefused);
}

TEST(ConfigToolReport, JsonReadsBackAsTheResult)
{
  // Dumps the report and parses it back, so the check covers the JSON as written and not the
  // in-memory object.
  const auto loaded = nlohmann::json::parse(
      configtool::JsonReport("a.json", CheckSettingsText(R"({"tamedDinosAffected": true, "x": 1})"),
                             true)
          .dump());
  EXPECT_EQ(loaded["file"], "a.json");
  EXPECT_EQ(loaded["outcome"], "loads");
  EXPECT_EQ(loaded["status"], 1); // strict, and "x" is unknown
  EXPECT_EQ(loaded["settings"]["tamedDinosAffected"], true);
  // The file never sets this duration, so 1800 shows that the reported settings carry the reader's
  // filled-in value.
  EXPECT_EQ(loaded["settings"]["tamedCorpseDecayTime"], 1800);
  EXPECT_EQ(loaded["effects"][1], "tamed creatures: 1800 s, decomposition multipliers ignored");
  ASSERT_EQ(loaded["warnings"].size(), 1U);
  EXPECT_EQ(loaded["warnings"][0]["kind"], "unknown-key");
  // In {"tamedDinosAffected": true, "x": 1} the 20-character first key ends at column 21, true
  // ends at 27, and the quote of "x" is at column 30.
  EXPECT_EQ(loaded["warnings"][0]["position"]["column"], 30);

  const auto refused = nlohmann::json::parse(
      configtool::JsonReport("b.json", CheckSettingsText("{\"wildCorpseDecayTime\": \"300\"}"),
                             false)
          .dump());
  EXPECT_EQ(refused["outcome"], "refused");
  EXPECT_EQ(refused["status"], 1);
  // A refused file carries no settings object at all rather than an empty one.
  EXPECT_FALSE(refused.contains("settings"));
  EXPECT_EQ(refused["error"]["text"],
            "[json.exception.type_error.302] type must be number, but is string");
  EXPECT_EQ(refused["error"]["kind"], "type");
  EXPECT_EQ(refused["error"]["key"], "wildCorpseDecayTime");
  EXPECT_EQ(refused["error"]["position"]["line"], 1);
  // The string "300" starts after the 21-character key, the colon and a space, at column 25, the
  // value the reader failed on.
  EXPECT_EQ(refused["error"]["position"]["column"], 25);
}

TEST(ConfigToolReport, TextNamesEachPlaceAsFileLineColumn)
{
  const std::string text =
      configtool::TextReport("c.json", CheckSettingsText("{\n \"wildDinosAffected\": 2}"));
  EXPECT_NE(text.find("c.json:2:23: error: [json.exception.type_error.302] type must be "
                      "boolean, but is number\n"),
            std::string::npos)
      << text;
}

// A settings file in a folder someone else owns reaches the terminal with
// what could drive it written out: keys, and what the parser last read.
TEST(ConfigToolReport, TextFromTheFileCannotDriveTheTerminal)
{
  // The literal is split after \x9b because a hex escape would otherwise take in the following 2
  // as well.
  const std::string warned =
      configtool::TextReport("c.json", CheckSettingsText("{\"a\xc2\x9b"
                                                         "2J\xe2\x80\xae\x7f\": 1}"));
  // Each non-printing character of the key reaches the report only as an escape, as written in the
  // expected text.
  EXPECT_NE(warned.find("warning: unknown key \"a\\u009B2J\\u202E\\x7F\" is ignored"),
            std::string::npos)
      << warned;
  // The string is never closed, so the file is refused, and the parser's last read text comes out
  // escaped the same way.
  const std::string refused =
      configtool::TextReport("c.json", CheckSettingsText("{\"a\": \"\xe2\x80\xae\xc2\x9b"));
  EXPECT_NE(refused.find("last read: '\"\\u202E\\u009B'"), std::string::npos) << refused;
}

TEST(ConfigToolKeys, NearestKeyForWhatLooksLikeATypo)
{
  // Casing alone is not treated as a different key: the all-capitals name still finds its key.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"tamedDinoAffected", "tamedDinosAffected"},
      {"PLAYERSBODIESAFFECTED", "playersBodiesAffected"},
      {"wildCorpseDecay", std::nullopt}, // four letters short
      {"wildCorpseDecayTme", "wildCorpseDecayTime"},
      {"playerBodiesDecayTime", "playersBodiesDecayTime"},
      {"playerBodyDecayTime", std::nullopt}, // four edits
      {"enabled", std::nullopt},
      {"", std::nullopt},
  };
  // An empty name, or one far from every key, gets no guess.
  for (const auto& [name, expected] : cases)
  {
    EXPECT_EQ(configtool::NearestKey(name), expected) << name;
  }
}

// Of several close candidates, the nearest is the guess, wherever it
// stands among them.
TEST(ConfigToolKeys, TheGuessIsTheNearestOfTheCloseCandidates)
{
  const std::vector<std::string> near_first = {"hilltop", "hills", "hilly"};
  const std::vector<std::string> near_last = {"hilly", "hills", "hilltop"};
  // hilltp is one insertion from hilltop and two edits from both hills and hilly, so hilltop wins
  // in either order of the candidates.
  EXPECT_EQ(configtool::Nearest("hilltp", near_first), "hilltop");
  EXPECT_EQ(configtool::Nearest("hilltp", near_last), "hilltop");
  // The same search serves option names: --clustr is one insertion from --cluster.
  EXPECT_EQ(configtool::Nearest("--clustr", {"--cluster", "--server", "--strict"}), "--cluster");
}

// The schema's range for durations is the reader's: what cuts into 32 bits
// is valid, and one past it is refused.
TEST(ConfigToolSchema, DurationRangeIsTheReaders)
{
  const auto schema = configtool::SettingsSchema();
  const auto& number = schema["$defs"]["duration"]["anyOf"][0];
  // The exclusive bounds lie one past the 32-bit limits, so any value whose whole part fits in 32
  // bits passes the schema.
  EXPECT_EQ(number["exclusiveMinimum"], -2147483649LL);
  EXPECT_EQ(number["exclusiveMaximum"], 2147483648LL);
  // 2147483647.9 is cut to 2147483647 and -2147483648.9 to -2147483648, both in range, so the
  // reader accepts them as the schema does.
  EXPECT_NO_THROW(ReadSettingsText(R"({"wildCorpseDecayTime": 2147483647.9})"));
  EXPECT_NO_THROW(ReadSettingsText(R"({"wildCorpseDecayTime": -2147483648.9})"));
  // One past each limit makes the reader throw std::out_of_range, matching the schema's exclusive
  // bounds.
  EXPECT_THROW(ReadSettingsText(R"({"wildCorpseDecayTime": 2147483648})"), std::out_of_range);
  EXPECT_THROW(ReadSettingsText(R"({"wildCorpseDecayTime": -2147483649})"), std::out_of_range);
}
} // namespace
