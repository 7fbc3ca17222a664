/*
 * Tests the configuration tool's cluster support: reading and checking a cluster JSON file,
 * parsing command lines, classifying server answers, building and printing reload and deploy
 * reports, and the deploy's file handling. The helpers at the top write files into throwaway
 * server directories, read a cluster text while rewriting the temporary path in each problem to a
 * short name, and build servers and reports by hand. The deploy tests share a fixture with one
 * fresh server directory, and they call the deploy steps in the order a deploy does: resolve the
 * folder, judge the changes, keep a copy, then replace or put back. The tests that use pipes,
 * symbolic links, permissions or another user run only outside Windows.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "configtool/AtomicFile.h"
#include "configtool/ClusterFile.h"
#include "configtool/ClusterReport.h"
#include "configtool/CommandLine.h"
#include "configtool/Commands.h"
#include "configtool/Deploy.h"
#include "configtool/Terminal.h"
#include "configtool/Text.h"
#include "rcon/Address.h"
#include "settings/ConfigFile.h"
#include "settings/SettingsLocation.h"
#include "settings/SettingsReader.h"
#include "settings/SettingsTable.h"
#include "support/Errors.h"
#include "support/OtherUser.h"
#include "support/ServerDirectory.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using configtool::Outcome;
using testsupport::ErrorText;

// Reads the whole file in binary, so "\r\n" and any other bytes compare exactly as they were
// written.
std::string ReadFile(const fs::path& path)
{
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, so a test can write straight into nested paths such as
// "clusters/main.json". The stream is a temporary, so it is closed and flushed at the end of the
// statement, before the next line reads the file.
void WriteFile(const fs::path& path, const std::string& bytes)
{
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The defaults, but for what `changed` sets to something else.
CorpseSettingsValues Defaults(const CorpseSettingsValues& changed)
{
  // Starts from the full defaults, so every setting that `changed` leaves alone keeps its default
  // value.
  CorpseSettingsValues values = DefaultSettings;
  for (const Setting& setting : SettingsTable)
  {
    // A value-initialised struct marks "not set": a field of `changed` counts only when it differs
    // from it. For example, Defaults({.wildCorpseDecayTime = 60}) changes that one setting. A
    // field set explicitly to its zero value cannot be told apart from an unset one, so that
    // setting keeps its default.
    const CorpseSettingsValues none{};
    if (setting.ValueIn(changed) != setting.ValueIn(none))
    {
      setting.Store(values, setting.ValueIn(changed));
    }
  }
  return values;
}

// A folder held open, as the deploy holds the folders it works in.
configtool::platform::Folder FolderOf(const fs::path& path)
{
  return configtool::platform::OpenFolder(path);
}

// Replaces a file the way a deploy does: it opens the parent folder, looks at the entry by name,
// stages the bytes beside it and commits. The staged object is a temporary, so it is destroyed
// after Commit.
void Replace(const fs::path& file, const std::string& bytes)
{
  const auto folder = FolderOf(file.parent_path());
  // What is in place now decides what the new file copies. The permission test below shows a
  // replaced regular file keeping its mode.
  const auto like = configtool::platform::Look(folder, file.filename().string());
  // Only a regular file in place is passed as the model. For a missing target or a directory (as
  // in the "taken" case), nullptr is passed instead.
  configtool::StagedFile(
      folder, file.filename().string(), bytes,
      like.Kind == configtool::platform::FileStatus::Type::Regular ? &like : nullptr, file)
      .Commit();
}

// A cluster file's text read as the tool reads a file of that name: its
// servers (every password read), or every problem, one line each, named as
// the name it was given.
struct ClusterText
{
  // The servers chosen by the selection, each parsed entry resolved against the cluster file's
  // folder.
  configtool::Cluster Read;
  // Empty when the file was taken; otherwise one line per problem, with no trailing newline.
  std::string Problems;
};

// By default no servers are selected, which means all of them, and the callback wants no password,
// so only the file's shape and fields are checked and no password file or variable has to exist.
ClusterText ReadClusterText(
    const std::string& bytes, const fs::path& name, const std::vector<std::string>& servers = {},
    bool (*needs_password)(const configtool::ClusterServer&) = [](const configtool::ClusterServer&)
    { return false; })
{
  // Each call writes into a fresh temporary directory, so cases cannot see one another's files.
  const testsupport::ServerDirectory folder;
  const fs::path file = fs::path(folder.Path()) / name;
  WriteFile(file, bytes);
  // The reader is given the full path. Its messages therefore name the temporary folder, which the
  // loop below removes.
  ClusterText text{configtool::ReadCluster(file, servers, needs_password), {}};
  // The full path as it appears in problem texts, in UTF-8, so it can be found and replaced byte
  // for byte.
  const std::string shown = configtool::Utf8(file);
  for (const configtool::ClusterProblem& problem : text.Read.Problems)
  {
    std::string line = configtool::ProblemText(problem);
    // Replaces every occurrence of the full path with the short name, so expected texts such as
    // "c.json:1:14: error: ..." do not depend on where the temporary folder is.
    for (auto at = line.find(shown); at != std::string::npos; at = line.find(shown))
    {
      line.replace(at, shown.size(), configtool::Utf8(name));
    }
    // Joins problems with "\n" between them and none before the first, in the order the reader
    // reported them.
    text.Problems += (text.Problems.empty() ? "" : "\n") + line;
  }
  return text;
}

// A server of a cluster that listens nowhere, its folder `dir`.
configtool::ClusterServer EntryOf(const std::string& name, const fs::path& dir)
{
  configtool::ClusterServer entry;
  entry.Name = name;
  // Port 1 on the loopback address, so a deploy of this entry writes files but finds no server to
  // reload.
  entry.Address = {"127.0.0.1", "1"};
  entry.Password = "x";
  entry.ServerDir = dir;
  return entry;
}

// The servers of a report: names, addresses, outcomes and what they came to.
configtool::Server ServerThat(const std::string& name, const rcon::ServerAddress& address,
                              Outcome is, std::optional<configtool::ReloadResult> reload = {})
{
  configtool::Server server;
  server.Entry.Name = name;
  server.Entry.Address = address;
  server.Is = is;
  // Left empty for deploy-only rows, such as the Skipped and DryRun rows in the "wrote nowhere"
  // test.
  server.Reload = std::move(reload);
  return server;
}

// No temporary file is left beside a file, whether its replace worked or not.
void ExpectNoTemporaryFiles(const fs::path& folder)
{
  for (const auto& entry : fs::directory_iterator(folder))
  {
    // A temporary file is recognised by the marker string the staging puts in its name. Any entry
    // still carrying it means a staged file survived.
    EXPECT_EQ(entry.path().filename().string().find(".ashgrove-"), std::string::npos)
        << entry.path();
  }
}

TEST(ClusterFile, ReadsEachServerAndResolvesItsPathsFromTheFilesFolder)
{
  const testsupport::ServerDirectory folder;
  const fs::path file = fs::path(folder.Path()) / "clusters" / "main.json";
  // One server gives a password file and a server folder, and the other gives an environment
  // variable and a bracketed IPv6 address, so both password sources and both address forms are
  // read.
  WriteFile(file,
            R"({"$schema": "./cluster.schema.json", "servers": [
           {"name": "north", "rcon": "127.0.0.1:27020", "passwordFile": "pw/north", "serverDir": "/srv/maps/north"},
           {"name": "south", "rcon": "[::1]:27022", "passwordEnv": "SOUTH_PW"}]})");
  const configtool::Cluster cluster =
      configtool::ReadCluster(file, {}, [](const configtool::ClusterServer&) { return false; });
  // The message, which indexes the first problem, is built only when the assertion fails, that is,
  // only when the list is not empty.
  ASSERT_TRUE(cluster.Problems.empty()) << configtool::ProblemText(cluster.Problems[0]);
  ASSERT_EQ(cluster.Servers.size(), 2U);
  const configtool::ClusterServer& north = cluster.Servers[0];
  EXPECT_EQ(north.Name, "north");
  EXPECT_EQ(north.Address.Host, "127.0.0.1");
  EXPECT_EQ(north.Address.Port, "27020");
  // A relative path is resolved against the cluster file's folder, not the working directory:
  // "pw/north" becomes "<folder>/clusters/pw/north".
  EXPECT_EQ(north.PasswordFile, file.parent_path() / "pw/north");
  // Joined with std::filesystem's "/", an absolute right side replaces the left, so this expects
  // the absolute serverDir to stay as written.
  EXPECT_EQ(north.ServerDir, file.parent_path() / "/srv/maps/north");
  const configtool::ClusterServer& south = cluster.Servers[1];
  // The brackets are only syntax: the stored host is the bare IPv6 address.
  EXPECT_EQ(south.Address.Host, "::1");
  EXPECT_EQ(south.PasswordEnv, "SOUTH_PW");
  // serverDir is optional, and a server without one has no folder to deploy to.
  EXPECT_FALSE(south.ServerDir);
}

// One refused cluster text and the exact problems it must produce. Name is also the test's name
// suffix, so it must be a valid identifier.
struct BadFile
{
  const char* Name;
  std::string Text;
  std::string Errors; // every line, in file order
};

// Lets GoogleTest print a case by its name instead of dumping the struct's bytes in failure
// messages.
void PrintTo(const BadFile& c, std::ostream* out)
{
  *out << c.Name;
}

class BadClusterFiles : public ::testing::TestWithParam<BadFile>
{
};

TEST_P(BadClusterFiles, AreRefusedWithEveryFaultAndItsPlace)
{
  // Every case is read under the name "c.json", so the expected places read "c.json:LINE:COLUMN"
  // with 1-based columns.
  const ClusterText read = ReadClusterText(GetParam().Text, "c.json");
  EXPECT_EQ(read.Problems, GetParam().Errors);
}

// The cluster reader once kept a path for every value, at a cost that grew
// with the cube of the depth: 10,000 levels took 50 s.
TEST(ClusterFile, ADeeplyNestedFileIsRefusedAtOnce)
{
  // 100,000 levels. "{\"servers\": " is 12 characters, so column 13 is the servers array and
  // column 14 the second '['. That first "server" is refused as not being an object, without
  // descending any further.
  constexpr std::size_t Depth = 100'000;
  const std::string text =
      R"({"servers": )" + std::string(Depth, '[') + std::string(Depth, ']') + "}";
  EXPECT_EQ(ReadClusterText(text, "deep.json").Problems,
            R"(deep.json:1:14: error: a server is an object: {"name": ..., "rcon": ..., ...})");
}

// A valid server, 61 characters long, that the cases below build on. In "TextAfterTheValue", 13 +
// 61 + "]}" ends at column 76, so after the space the stray "and" starts at column 78. In
// "ADuplicateName", the first "north" value is at 13 + 10 = column 23.
const std::string North = R"({"name": "north", "rcon": "127.0.0.1:1", "passwordFile": "p"})";

// Places follow a pattern these texts show. A missing field points at the server's opening brace
// (column 14), a repeated or unknown key points at that key (the second "name" at column 28), and
// a bad value points at the value itself ("[::1]" at column 36). All problems of one file are
// reported, in file order.
INSTANTIATE_TEST_SUITE_P(
    Files, BadClusterFiles,
    ::testing::Values(
        BadFile{"NotJson", "{\"servers\": [,]}",
                "c.json:1:14: error: [json.exception.parse_error.101] parse error at line 1, "
                "column 14: syntax error while parsing value - unexpected ','; expected '[', '{', "
                "or a literal"},
        BadFile{"TextAfterTheValue", "{\"servers\": [" + North + "]} and more",
                "c.json:1:78: error: text after the cluster's JSON value"},
        BadFile{"NoObject", "[]",
                "c.json:1:1: error: a cluster file holds one object: {\"servers\": [...]}"},
        BadFile{"NoServers", "{\"$schema\": \"x\"}",
                "c.json:1:1: error: a cluster file lists its servers: {\"servers\": [{\"name\": "
                "..., \"rcon\": ...}, ...]}"},
        BadFile{"UnknownKeys", "{\"servers\": [" + North + "],\n \"extra\": 1}",
                "c.json:2:2: error: unknown key \"extra\""},
        BadFile{"AKeyGivenTwice",
                R"({"servers": [{"name": "a", "name": "b", "rcon": "h:1", "passwordEnv": "P"}]})",
                "c.json:1:28: error: the key \"name\" is given twice"},
        BadFile{"MissingFieldsAndNoPassword", R"({"servers": [{"serverDir": "x"}]})",
                "c.json:1:14: error: a server needs \"name\"\nc.json:1:14: error: a server needs "
                "\"rcon\"\nc.json:1:14: error: a server needs \"passwordFile\" or \"passwordEnv\" "
                "for its RCON password"},
        BadFile{"APasswordInTheFile",
                R"({"servers": [{"name": "a", "rcon": "h:1", "password": "open sesame"}]})",
                "c.json:1:14: error: a server needs \"passwordFile\" or \"passwordEnv\" for its "
                "RCON password\nc.json:1:43: error: a password is never written in the cluster "
                "file: give \"passwordFile\" or \"passwordEnv\""},
        BadFile{
            "BothPasswordSources",
            R"({"servers": [{"name": "a", "rcon": "h:1", "passwordFile": "f", "passwordEnv": "E"}]})",
            "c.json:1:64: error: give either \"passwordFile\" or \"passwordEnv\", not both"},
        BadFile{"BadAddressAndEnvironmentName",
                R"({"servers": [{"name": "a", "rcon": "[::1]", "passwordEnv": "2X"}]})",
                "c.json:1:36: error: \"[::1]\" is no RCON address: an IPv6 address in brackets "
                "must be followed by :PORT, as in [::1]:27020\nc.json:1:60: error: \"2X\" is no "
                "environment variable's name"},
        BadFile{"EmptyAndWrongTypes",
                R"({"servers": [{"name": "", "rcon": 27020, "passwordEnv": "P"}, 7]})",
                "c.json:1:23: error: \"name\" is a text that is not empty\nc.json:1:35: error: "
                "\"rcon\" is a text that is not empty\nc.json:1:63: error: a server is an object: "
                "{\"name\": ..., \"rcon\": ..., ...}"},
        BadFile{"ADuplicateName", "{\"servers\": [" + North + ",\n" + North + "]}",
                "c.json:2:10: error: the name \"north\" is given to another server too, at "
                "c.json:1:23"}),
    [](const auto& test) { return std::string(test.param.Name); });

// The cluster schema's patterns, which editors check with, take exactly what
// the tool takes.
TEST(ClusterSchema, ItsPatternsTakeWhatTheToolTakes)
{
  // The server definition of the published schema, which editors check cluster files against.
  const nlohmann::ordered_json server = configtool::ClusterSchema()["$defs"]["server"];
  // std::regex_search matches anywhere in the text, as JSON Schema patterns do. The refused cases
  // below therefore agree with the parser only if the pattern carries its own anchors.
  const std::regex address(server["properties"]["rcon"]["pattern"].get<std::string>());
  // 63 characters is the longest label that is accepted, and 64 a's is refused.
  const std::string label63(63, 'a');
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 characters, the longest name accepted. The case name253 +
  // "b" has 254 characters and is refused.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  // Accepted and refused addresses are mixed together. The test only demands that the schema and
  // the parser give the same answer for each one.
  for (const std::string& text : std::vector<std::string>{"127.0.0.1:27020",
                                                          "10.0.0.255:1",
                                                          "maps.example.org:27020",
                                                          "localhost:65535",
                                                          "a_b.c-d:80",
                                                          "x:1",
                                                          "1e3:1",
                                                          "host:00080",
                                                          label63 + ":1",
                                                          name253 + ":1",
                                                          "[::1]:27020",
                                                          "[::]:1",
                                                          "[2001:db8::1]:27015",
                                                          "[fe80::1%eth0]:27020",
                                                          "[::ffff:192.0.2.1]:1",
                                                          "[1:2:3:4:5:6:7:8]:9",
                                                          "[1:2:3:4:5:6:1.2.3.4]:9",
                                                          "[1::]:1",
                                                          "[1:2:3:4:5:6:7::]:1",
                                                          "[::2:3:4:5:6:7:8]:1",
                                                          "127.0.0.1",
                                                          "127.0.0.1:",
                                                          "127.0.0.1:0",
                                                          "127.0.0.1:00000",
                                                          "127.0.0.1:65536",
                                                          "127.0.0.1:123456",
                                                          "host:+80",
                                                          "256.1.1.1:1",
                                                          "1.2.3:1",
                                                          "01.2.3.4:1",
                                                          "123:1",
                                                          ":27020",
                                                          "-bad.example:1",
                                                          "bad-.example:1",
                                                          "a..b:1",
                                                          "a.:1",
                                                          "ex ample:1",
                                                          "::1:27020",
                                                          "[::1]",
                                                          "[::1]27020",
                                                          "[:::1]:1",
                                                          "[1:2:3:4:5:6:7:8:9]:1",
                                                          "[1:2:3:4:5:6:7]:1",
                                                          "[g::1]:1",
                                                          "[1.2.3.4]:1",
                                                          "[::1]:0",
                                                          "[1::2::3]:1",
                                                          std::string(64, 'a') + ":1",
                                                          name253 + "b:1"})
  {
    // Filled in by the parser when it refuses, and printed only to explain a disagreement.
    std::string why;
    EXPECT_EQ(std::regex_search(text, address), rcon::ParseServerAddress(text, why).has_value())
        << text << " (" << why << ")";
  }
  // The variable-name pattern is compared against the whole cluster reader, not a separate parser:
  // a name counts as taken when a file using it has no problems.
  const std::regex variable(server["properties"]["passwordEnv"]["pattern"].get<std::string>());
  for (const std::string& name :
       std::vector<std::string>{"PW", "_pw", "NORTH_RCON_PASSWORD_2", "2X", "A-B", "A B", "é"})
  {
    // The default callback asks for no password, so the variable need not be set for the name to
    // be accepted.
    const bool taken =
        ReadClusterText(R"({"servers": [{"name": "a", "rcon": "h:1", "passwordEnv": ")" + name +
                            R"("}]})",
                        "c.json")
            .Problems.empty();
    EXPECT_EQ(std::regex_search(name, variable), taken) << name;
  }
}

TEST(ClusterFile, ServersAreSelectedByNameInTheFilesOrder)
{
  const std::string text = R"({"servers": [{"name": "a", "rcon": "h:1", "passwordEnv": "P"},
                      {"name": "b", "rcon": "h:2", "passwordEnv": "P"},
                      {"name": "c", "rcon": "h:3", "passwordEnv": "P"}]})";
  // Asked for "c" then "a", the reader returns a then c: the file's order wins over the request's
  // order.
  const auto selected = ReadClusterText(text, "c.json", {"c", "a"}).Read.Servers;
  ASSERT_EQ(selected.size(), 2U);
  EXPECT_EQ(selected[0].Name, "a");
  EXPECT_EQ(selected[1].Name, "c");
  EXPECT_EQ(ReadClusterText(text, "c.json").Read.Servers.size(), 3U);
  // Both unknown names are reported. "bb" is close to "b", so it gets a suggestion, and "d" gets
  // none; both lines list every server in the file.
  const ClusterText unknown = ReadClusterText(text, "c.json", {"d", "bb"});
  EXPECT_TRUE(unknown.Read.Servers.empty());
  EXPECT_EQ(unknown.Problems,
            "c.json has no server named \"d\" (its servers: a, b, c)\n"
            "c.json has no server named \"bb\"; did you mean \"b\"? (its servers: a, b, c)");
}

TEST(ClusterFile, APasswordThatCannotBeHadIsPlacedWhereTheFileNamesIt)
{
  // Wants every server's password, so each passwordFile and passwordEnv is actually read.
  const auto all = [](const configtool::ClusterServer&) { return true; };
  testsupport::ServerDirectory folder;
  const fs::path file = fs::path(folder.Path()) / "cluster.json";
  // The password file ends in "\r\n" and is read as "right", so a trailing line ending is not part
  // of the password.
  WriteFile(fs::path(folder.Path()) / "good", "right\r\n");
  WriteFile(file,
            "{\"servers\": [{\"name\": \"a\", \"rcon\": \"h:1\", \"passwordFile\": \"good\"},\n"
            "{\"name\": \"b\", \"rcon\": \"h:1\", \"passwordFile\": \"none\"},\n"
            "{\"name\": \"c\", \"rcon\": \"h:1\", \"passwordEnv\": "
            "\"ASHGROVE_TEST_UNSET_PASSWORD\"}]}");
  // Both failures are reported together, and the server whose password could be read keeps it.
  const configtool::Cluster cluster = configtool::ReadCluster(file, {}, all);
  ASSERT_EQ(cluster.Servers.size(), 3U);
  EXPECT_EQ(cluster.Servers[0].Password, "right");
  ASSERT_EQ(cluster.Problems.size(), 2U);
  const std::string missing = configtool::ProblemText(cluster.Problems[0]);
  EXPECT_NE(missing.find("cluster.json:2:46: error: cannot read the RCON password file "),
            std::string::npos)
      << missing;
  // Cuts off whatever precedes "cluster.json", using the offset found in the first message. This
  // works because both messages start with the same prefix.
  EXPECT_EQ(configtool::ProblemText(cluster.Problems[1]).substr(missing.find("cluster.json")),
            "cluster.json:3:45: error: the environment variable ASHGROVE_TEST_UNSET_PASSWORD is "
            "not set (the password of \"c\")");
  // A server the command needs no password for is not asked for one.
  EXPECT_TRUE(configtool::ReadCluster(file, {"a", "c"},
                                      [](const configtool::ClusterServer& s)
                                      { return s.Name == "a"; })
                  .Problems.empty());
#if !defined(_WIN32)
  // A pipe would be waited on for ever: it is no password file.
  ASSERT_EQ(::mkfifo((fs::path(folder.Path()) / "pipe").c_str(), 0600), 0);
  // The path is rewritten to name the pipe; the earlier servers are gone from the file.
  WriteFile(file, R"({"servers": [{"name": "p", "rcon": "h:1", "passwordFile": "pipe"}]})");
  // The pipe is refused for not being a regular file, rather than being opened and waited on.
  const configtool::Cluster piped = configtool::ReadCluster(file, {}, all);
  ASSERT_EQ(piped.Problems.size(), 1U);
  EXPECT_NE(configtool::ProblemText(piped.Problems[0]).find("pipe: it is not a regular file"),
            std::string::npos)
      << configtool::ProblemText(piped.Problems[0]);
  // Set to nothing, the variable gives a password that cannot be used.
  ::setenv("ASHGROVE_TEST_EMPTY_PASSWORD", "", 1);
  WriteFile(
      file,
      R"({"servers": [{"name": "d", "rcon": "h:1", "passwordEnv": "ASHGROVE_TEST_EMPTY_PASSWORD"}]})");
  const configtool::Cluster empty = configtool::ReadCluster(file, {}, all);
  ASSERT_EQ(empty.Problems.size(), 1U);
  // Column 58 is the passwordEnv value. The same prefix offset as above strips the folder part.
  EXPECT_EQ(configtool::ProblemText(empty.Problems[0]).substr(missing.find("cluster.json")),
            "cluster.json:1:58: error: the RCON password is empty (the password of \"d\")");
  ::unsetenv("ASHGROVE_TEST_EMPTY_PASSWORD");
#endif
}

struct ArgumentCase
{
  std::vector<std::string> Words;
  std::string Error; // empty: parsed
};

TEST(ConfigToolArguments, ReloadAndDeployTakeWhatTheyNeed)
{
  // Timeouts have ranges: --timeout goes from 0.01 to 3600 seconds, and --lock-timeout from 0 to
  // 3600. A misspelled command or option gets a "did you mean" when one is close, and a word after
  // "--" is a file even if it starts with '-'.
  const ArgumentCase cases[] = {
      {{"reload", "--rcon", "h:1", "--password-file", "p", "--timeout", "0.5", "--json"}, ""},
      {{"reload", "--cluster", "c.json", "--server", "a", "--server", "b"}, ""},
      {{"deploy", "f.json", "--cluster", "c.json", "--dry-run", "--strict", "--lock-timeout", "0"},
       ""},
      {{"schema", "--cluster"}, ""},
      {{"check", "-"}, ""},
      {{"--version"}, ""},
      {{"reload"}, "reload needs --rcon HOST:PORT or --cluster FILE"},
      {{"reload", "--rcon", "h:1", "--cluster", "c"}, "give either --rcon or --cluster, not both"},
      {{"reload", "--cluster", "c", "--password-file", "p"},
       "--password-file goes with --rcon; a cluster file names each server's password"},
      {{"reload", "--rcon", "h:1", "--server", "a"}, "--server goes with --cluster"},
      {{"reload", "--cluster", "c", "--timeout", "0"},
       "--timeout takes seconds, from 0.01 to 3600, not '0'"},
      {{"deploy", "f", "--cluster", "c", "--lock-timeout", "soon"},
       "--lock-timeout takes seconds, from 0 to 3600, not 'soon'"},
      {{"reload", "--cluster", "c", "--timeout", "1", "--timeout", "2"}, "--timeout given twice"},
      {{"check", "--strict", "--strict"}, "--strict given twice"},
      {{"reload", "--cluster"}, "--cluster needs a cluster file"},
      {{"reload", "--cluster", "c", "extra"}, "unexpected extra"},
      {{"deploy", "--cluster", "c"}, "deploy needs the settings file to deploy"},
      {{"deploy", "f", "g", "--cluster", "c"}, "more than one file: f and g"},
      {{"deploy", "f"}, "deploy needs --cluster FILE"},
      {{"check", "--dry-run"}, "unknown option --dry-run"},
      {{"check", "--stritc"}, "unknown option --stritc; did you mean --strict?"},
      {{"chekc", "f"}, "unknown command chekc; did you mean check?"},
      {{"deploy", "f", "--clustr", "c"}, "unknown option --clustr; did you mean --cluster?"},
      {{"--json", "check"}, "--json goes after the command: ashgrove-config check --json"},
      {{"--version", "now"}, "unexpected now"},
      {{"deploy", "f", "--cluster", "c", "--dry-run=false"}, "--dry-run takes no value"},
      {{"check", "--help=x"}, "--help takes no value"},
      {{"check", "--", "-a", "-b"}, "more than one file: -a and -b"},
      {{}, "no command"},
  };
  // A case that parses has no Error, so value_or("") lets it match an empty expectation.
  for (const ArgumentCase& c : cases)
  {
    const configtool::ParsedCommand parsed = configtool::ParseCommand(c.Words);
    EXPECT_EQ(parsed.Error.value_or(""), c.Error) << testing::PrintToString(c.Words);
  }
  // Help after a command, even an unfinished one, is help, and an error
  // says where the command's help is; a value stays a value.
  EXPECT_EQ(configtool::ParseCommand({"deploy", "--help"}).Value.Kind,
            configtool::CommandKind::Help);
  // An error in a command's options points to that command's own help.
  EXPECT_EQ(configtool::ParseCommand({"deploy", "--stritc"}).HelpCommand,
            "ashgrove-config deploy --help");
  // A word right after an option that takes a value is that value, even when it looks like an
  // option.
  EXPECT_EQ(configtool::ParseCommand({"reload", "--rcon", "-h"}).Value.Rcon, "-h");
  // One command: a file named like another is a file.
  EXPECT_EQ(configtool::ParseCommand({"check", "--strict", "version"}).Value.File, "version");
  EXPECT_EQ(configtool::ParseCommand({"check", "--", "-odd.json"}).Value.File, "-odd.json");
  const auto reload = configtool::ParseCommand(
      {"reload", "--cluster", "c.json", "--server", "b", "--server", "a", "--timeout", "1.5"});
  // --server keeps the order it was given, and the cluster reader then reorders to the file's
  // order.
  EXPECT_EQ(reload.Value.Servers, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(reload.Value.TimeoutSeconds, 1.5);
  // The timing options are kept as they were typed, in order, beside the parsed number.
  EXPECT_EQ(reload.Value.WaitOptions, (std::vector<std::string>{"--timeout", "1.5"}));
}

// What a server answers decides the outcome: the plugin's own texts only.
TEST(ClusterReload, AnswersAreClassifiedByThePluginsOwnTexts)
{
  struct Case
  {
    rcon::ExchangeOutcome Exchange;
    const char* Reply;
    Outcome Is;
  };
  using rcon::ExchangeOutcome;
  // Refused needs the plugin's exact wording: a trailing space after "Reloaded config", a vaguer
  // size message, or a range message under a different key all come out as Unexpected. Exchanges
  // that got no answer map straight to the outcome of the same name.
  const Case cases[] = {
      {ExchangeOutcome::Answered, "Reloaded config", Outcome::Reloaded},
      {ExchangeOutcome::Answered, "Can't open config.json", Outcome::Refused},
      {ExchangeOutcome::Answered,
       "[json.exception.type_error.302] type must be boolean, but is string", Outcome::Refused},
      {ExchangeOutcome::Answered,
       "config.json is 2000000 bytes, more than the limit of 1048576 bytes", Outcome::Refused},
      {ExchangeOutcome::Answered,
       "wildCorpseDecayTime: 1e10 is out of range (-2147483648 to 2147483647)", Outcome::Refused},
      {ExchangeOutcome::Answered,
       "tamedDinosAffected: 1e10 is out of range (-2147483648 to 2147483647)", Outcome::Unexpected},
      {ExchangeOutcome::Answered, "config.json is big", Outcome::Unexpected},
      {ExchangeOutcome::Answered, "Unknown command: Ashgrove.Reload", Outcome::Unexpected},
      {ExchangeOutcome::Answered, "Reloaded config ", Outcome::Unexpected},
      {ExchangeOutcome::Unreachable, "", Outcome::Unreachable},
      {ExchangeOutcome::AuthFailed, "", Outcome::AuthFailed},
      {ExchangeOutcome::TimedOut, "", Outcome::TimedOut},
      {ExchangeOutcome::Unexpected, "", Outcome::Unexpected},
  };
  for (const Case& c : cases)
  {
    // Only the exchange outcome and the reply vary. The other fields are left empty and zero.
    EXPECT_EQ(configtool::Classify({c.Exchange, c.Reply, "", 0ms}).Is, c.Is) << c.Reply;
  }
}

TEST(ClusterReport, StatusIsTheWorstOutcomeAndUnreachedWins)
{
  // Each outcome becomes one server with a matching reload result. The report is built as a deploy
  // or as a reload, since Skipped, DryRun and the deploy outcomes belong to deploys.
  const auto status = [](std::vector<Outcome> outcomes, bool deploy)
  {
    std::vector<configtool::Server> servers;
    for (const Outcome outcome : outcomes)
    {
      servers.push_back(
          ServerThat("n", {"h", "1"}, outcome, configtool::ReloadResult{outcome, "", "", 0ms}));
    }
    return deploy ? configtool::DeployReport(servers, 0ms, "").Status
                  : configtool::ReloadReport(servers, 0ms).Status;
  };
  // The cases read as: everything reloaded is 0, a refusal or a failed deploy step is 1, and any
  // timeout, unexpected answer or server deployed but not reloaded is 3, even next to a 1.
  EXPECT_EQ(status({Outcome::Reloaded, Outcome::Reloaded}, false), 0);
  EXPECT_EQ(status({Outcome::Reloaded, Outcome::Refused}, false), 1);
  EXPECT_EQ(status({Outcome::TimedOut, Outcome::Refused}, false), 3);
  EXPECT_EQ(status({Outcome::Unexpected}, false), 3);
  EXPECT_EQ(status({Outcome::Reloaded, Outcome::Skipped, Outcome::DryRun}, true), 0);
  EXPECT_EQ(status({Outcome::Reloaded, Outcome::RolledBack}, true), 1);
  EXPECT_EQ(status({Outcome::NotDeployed}, true), 1);
  EXPECT_EQ(status({Outcome::NotDeployed, Outcome::DeployedNotReloaded}, true), 3);
}

// A line a server, each failure with the step that would help; on a
// terminal the outcome words are coloured and the columns stay.
TEST(ClusterReport, ALineAServerInColumnsThenASummary)
{
  std::vector<configtool::Server> servers;
  servers.push_back(
      ServerThat("north", {"127.0.0.1", "27020"}, Outcome::Reloaded,
                 configtool::ReloadResult{Outcome::Reloaded, "Reloaded config", "", 12ms}));
  servers.push_back(
      ServerThat("south", {"::1", "27021"}, Outcome::AuthFailed,
                 configtool::ReloadResult{Outcome::AuthFailed, "", "wrong password", 3ms}));
  servers.push_back(
      ServerThat("east", {"::1", "27022"}, Outcome::Unexpected,
                 configtool::ReloadResult{Outcome::Unexpected, "Unknown command: Ashgrove.Reload",
                                          "answered \"Unknown command: Ashgrove.Reload\"", 3ms}));
  // The auth-failed row names where its password came from, so the hint can say what to check.
  servers[0].PasswordSource = "the password in pw/north (passwordFile at c.json:2:7)";
  servers[1].PasswordSource = "the password in pw/south (passwordFile at c.json:3:7)";
  // Columns are padded to the widest entry plus two spaces: "auth-failed" is the widest outcome
  // word, so "reloaded" gets three extra spaces. 1234 ms is shown as "1.23 s".
  EXPECT_EQ(configtool::TableText(configtool::ReloadReport(servers, 1234ms), false),
            "north  127.0.0.1:27020  reloaded     in 12 ms\n"
            "south  [::1]:27021      auth-failed  wrong password; check the password in "
            "pw/south (passwordFile at c.json:3:7)\n"
            "east   [::1]:27022      unexpected   answered \"Unknown command: Ashgrove.Reload\"; "
            "is the plugin loaded on this server?\n"
            "3 servers in 1.23 s: 1 reloaded, 1 auth-failed, 1 unexpected\n");
  servers.resize(1);
  // With colour, the escape codes wrap only the word, and padding is counted without them. With
  // one server, "reloaded" is the widest word, 12 ms rounds to "0.01 s", and "server" is singular.
  EXPECT_EQ(configtool::TableText(configtool::ReloadReport(servers, 12ms), true),
            "north  127.0.0.1:27020  \x1b[32mreloaded\x1b[0m  in 12 ms\n"
            "1 server in 0.01 s: 1 reloaded\n");
}

// A command the tool prints does what it says in the shell it is meant
// for: quoted where it must be, and not printed where no quoting keeps it.
TEST(ClusterReport, ShellWordsAreQuotedForTheirShellOrNotGiven)
{
  // A word with only plain characters is given unquoted on every platform.
  EXPECT_EQ(configtool::ShellWord("plain-name_1.json"), "plain-name_1.json");
#if defined(_WIN32)
  // For Windows shells the word is put in double quotes. Names holding quotes or characters those
  // shells expand inside quotes get no word at all.
  EXPECT_EQ(configtool::ShellWord("C:\\maps\\The North's"), "\"C:\\maps\\The North's\"");
  EXPECT_EQ(configtool::ShellWord("a & b"), "\"a & b\"");
  for (const char* name : {"say \"hi\"", "50%", "%PATH%", "!x!", "$env:PATH", "a`b"})
  {
    EXPECT_EQ(configtool::ShellWord(name), std::nullopt) << name;
  }
#else
  // A POSIX word is wrapped in single quotes. An embedded quote becomes '\'' , and nothing inside
  // single quotes is expanded.
  EXPECT_EQ(configtool::ShellWord("The North's"), "'The North'\\''s'");
  EXPECT_EQ(configtool::ShellWord("say \"hi\" $HOME 50% `x`"), "'say \"hi\" $HOME 50% `x`'");
#endif
  // A name the report writes out would reach the shell written out, and
  // name no server.
  for (const char* name : {"c1\xc2\x85x",
                           "a\xe2\x80\xae"
                           "b",
                           "tab\there", "bad\xff"})
  {
    EXPECT_EQ(configtool::ShellWord(name), std::nullopt) << name;
  }
  std::vector<configtool::Server> servers;
  servers.push_back(
      ServerThat("50%", {"127.0.0.1", "1"}, Outcome::DeployedNotReloaded,
                 configtool::ReloadResult{Outcome::Unreachable, "", "Connection refused", 1ms}));
  // The deploy report adds the server's quoted name to the given reload command, for a server that
  // was deployed but not reloaded.
  const configtool::ClusterReport report =
      configtool::DeployReport(servers, 1ms, "ashgrove-config reload --cluster c.json --server");
  // The JSON row's reloadCommand is null exactly when no shell word could be made for the name.
  const bool given = !report.Rows[0].Json["reloadCommand"].is_null();
  EXPECT_EQ(given, !configtool::platform::WindowsShells);
  // The text says either how to reload the server or that no command is shown, never a command
  // that would run differently.
  EXPECT_NE(report.Rows[0].Detail.find(given ? "to reload it: ashgrove-config reload --cluster "
                                               "c.json --server '50%'"
                                             : "no command is shown"),
            std::string::npos)
      << report.Rows[0].Detail;
}

// What a server answers reaches the terminal with its control characters
// written out, so that it cannot clear the screen, forge lines or turn
// text around.
TEST(ClusterReport, AServersAnswerCannotDriveTheTerminal)
{
  const auto shown = [](const std::string& reply)
  {
    std::vector<configtool::Server> servers;
    servers.push_back(ServerThat("north", {"127.0.0.1", "27020"}, Outcome::Refused,
                                 configtool::ReloadResult{Outcome::Refused, reply, "", 3ms}));
    return configtool::TableText(configtool::ReloadReport(servers, 3ms), false);
  };
  // ESC, CR, LF and DEL each become "\x" and two upper-case hex digits, so the reply stays on its
  // own line and cannot move the cursor or change colours.
  EXPECT_EQ(shown("\x1b[2J\x1b[31mall reloaded\r\nnorth ok\x7f"),
            "north  127.0.0.1:27020  refused  \\x1B[2J\\x1B[31mall reloaded\\x0D\\x0Anorth "
            "ok\\x7F\n1 server in 0.00 s: 1 refused\n");
  // C1 controls, the 8-bit CSI among them, bidirectional controls, and
  // bytes that are no UTF-8; other text, in any language, as it is.
  EXPECT_EQ(configtool::Printable("a\xc2\x9b"
                                  "2J\xe2\x80\xae"
                                  "b\xe2\x81\xa6"
                                  "c\x9b"
                                  "d\xc3"),
            "a\\u009B2J\\u202Eb\\u2066c\\x9Bd\\xC3");
  // Letters and other non-ASCII text pass through unchanged.
  EXPECT_EQ(configtool::Printable("été 配置 \xe2\x80\xa9"), "été 配置 \xe2\x80\xa9");
  // A character written longer than it needs is no UTF-8 either: an ESC
  // in three bytes, a CSI in four; and no UTF-16 half.
  EXPECT_EQ(configtool::Printable("\xe0\x80\x9b[2J\xf0\x80\x82\x9b\xed\xa0\x80"),
            "\\xE0\\x80\\x9B[2J\\xF0\\x80\\x82\\x9B\\xED\\xA0\\x80");
}

TEST(ClusterReport, ADeployThatWroteNowhereSaysSo)
{
  const auto text = [](std::vector<Outcome> outcomes)
  {
    std::vector<configtool::Server> servers;
    for (const Outcome outcome : outcomes)
    {
      // No reload result is given: these rows stand for servers the deploy never reloaded.
      servers.push_back(ServerThat("north", {"127.0.0.1", "27020"}, outcome));
    }
    return configtool::TableText(configtool::DeployReport(servers, 5ms, "ashgrove-config reload"),
                                 false);
  };
  const std::string nowhere = "nothing was deployed: no selected server has a serverDir";
  // Only when every row is Skipped does the report say nothing was deployed. A dry run counts as a
  // server that had a folder.
  EXPECT_NE(text({Outcome::Skipped, Outcome::Skipped}).find(nowhere), std::string::npos);
  EXPECT_EQ(text({Outcome::Skipped, Outcome::DryRun}).find(nowhere), std::string::npos);
}

class DeployFolder : public ::testing::Test
{
protected:
  // The fixture's server directory, fresh for each test.
  [[nodiscard]] fs::path Dir() const { return fs::path(server_.Path()); }
  // The name KeepCopy is given below, "config.json.previous", next to the live config.
  [[nodiscard]] fs::path Previous() const { return fs::path(server_.ConfigPath()) += ".previous"; }

  // A server of this folder, its folder resolved as a deploy resolves it.
  configtool::Server Resolved(const fs::path& dir) const
  {
    configtool::Server server;
    server.Entry = EntryOf("north", dir);
    server.Folder = configtool::ResolveFolder(dir);
    return server;
  }

  testsupport::ServerDirectory server_;
};

TEST_F(DeployFolder, ChangesAreJudgedFromTheFileInPlace)
{
  // The raw bytes and the values they stand for: every setting at its default except
  // wildDinosAffected.
  configtool::DeployRequest request{R"({"wildDinosAffected": true})",
                                    Defaults({.wildDinosAffected = true})};
  const auto judged = [&]
  {
    configtool::Server server = Resolved(Dir());
    return configtool::JudgeChanges(server, request);
  };
  // With no file in place, every setting in the table counts as a change.
  server_.RemoveConfig();
  configtool::Changes changes = judged();
  EXPECT_EQ(changes.Before, configtool::Changes::InPlace::Missing);
  EXPECT_EQ(changes.Settings.size(), SettingsTable.size());

  // Against a file that only sets wildCorpseDecayTime to 90, two settings change:
  // wildDinosAffected goes from false to true, and wildCorpseDecayTime goes from 90 back to its
  // default of 300.
  server_.WriteConfig(R"({"wildCorpseDecayTime": 90})");
  changes = judged();
  EXPECT_EQ(changes.Before, configtool::Changes::InPlace::Loads);
  ASSERT_EQ(changes.Settings.size(), 2U);
  EXPECT_EQ(changes.Settings[0].Key, "wildDinosAffected");
  EXPECT_EQ(changes.Settings[0].Old, false);
  EXPECT_EQ(changes.Settings[0].New, true);
  EXPECT_EQ(changes.Settings[1].Key, "wildCorpseDecayTime");
  EXPECT_EQ(changes.Settings[1].Old, 90);
  EXPECT_EQ(changes.Settings[1].New, 300);

  // A file that does not parse is refused with the JSON parser's own message.
  server_.WriteConfig("{oops");
  changes = judged();
  EXPECT_EQ(changes.Before, configtool::Changes::InPlace::Refused);
  EXPECT_NE(changes.Refusal.find("[json.exception.parse_error.101]"), std::string::npos);

  // A file over the limit is refused unread, as the server refuses it.
  server_.WriteConfig("{}" + std::string(ConfigFileLimit, ' '));
  changes = judged();
  EXPECT_EQ(changes.Before, configtool::Changes::InPlace::Refused);
  EXPECT_EQ(changes.Refusal, TooLargeText(ConfigFileLimit + 2));

  // Identical bytes are detected as such, and no setting is listed as changed.
  server_.WriteConfig(request.Bytes);
  changes = judged();
  EXPECT_TRUE(changes.SameBytes);
  EXPECT_TRUE(changes.Settings.empty());
}

TEST_F(DeployFolder, AFileIsReplacedWholeAndAFaultLeavesItAsItWas)
{
  const fs::path file = server_.ConfigPath();
  server_.WriteConfig("old");
  Replace(file, "new");
  EXPECT_EQ(ReadFile(file), "new");

  // A target that exists and cannot be replaced: the new bytes are written,
  // then the rename over it fails.
  const fs::path folder = Dir() / "taken";
  WriteFile(folder / "inside", "kept");
  // ErrorText runs the call and returns the Failure's text, which is empty when nothing was
  // thrown.
  const auto error = ErrorText<configtool::Failure>([&] { Replace(folder, "x"); });
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("cannot replace"), std::string::npos) << *error;
  EXPECT_EQ(ReadFile(folder / "inside"), "kept");
  // Both the failed and the successful replace left no staged file behind.
  ExpectNoTemporaryFiles(Dir());
  ExpectNoTemporaryFiles(file.parent_path());

  // A folder that is a file takes nothing: the deploy says so, and where the
  // cluster file sets it.
  const fs::path blocked = Dir() / "blocked";
  // The plugin folder's path is a regular file here, so the config file's folder cannot be created
  // or used.
  fs::create_directories(blocked / "ArkApi" / "Plugins");
  WriteFile(blocked / "ArkApi" / "Plugins" / "Ashgrove", "a file");
  const auto unresolved = ErrorText<configtool::Failure>([&] { Resolved(blocked); });
  ASSERT_TRUE(unresolved);
  // rfind(prefix, 0) == 0 checks that the message starts with the prefix. The rest is the system's
  // reason.
  EXPECT_EQ(unresolved->rfind("cannot create a file in " +
                                  configtool::Utf8(ConfigFilePathIn(blocked).parent_path()) + ": ",
                              0),
            0U)
      << *unresolved;
}

// What is deployed is the file byte for byte, line endings and all, as the
// checker saw it; deployed again, it is found in place.
TEST_F(DeployFolder, TheFileGoesOutByteForByte)
{
  // Removed, so the first deploy finds no file in place.
  server_.RemoveConfig();
  const fs::path work = Dir() / "operator";
  // CRLF line endings, so any rewriting of line endings would show.
  const std::string bytes = "{\r\n  \"wildCorpseDecayTime\": 60\r\n}\r\n";
  WriteFile(work / "new.json", bytes);
  WriteFile(work / "password", "x");
  // serverDir ".." is resolved against the folder of cluster.json, which is the server directory.
  // The password file is beside it.
  WriteFile(work / "cluster.json",
            R"({"servers": [{"name": "north", "rcon": "127.0.0.1:1", "passwordFile": "password",)"
            R"( "serverDir": ".."}]})");
  configtool::Command command;
  command.Kind = configtool::CommandKind::Deploy;
  command.File = work / "new.json";
  command.Cluster = work / "cluster.json";
  command.TimeoutSeconds = 2;
  std::ostringstream out;
  std::ostringstream errors;
  // The file is written, but port 1 answers nothing, so the server is deployed but not reloaded,
  // which gives status 3.
  EXPECT_EQ(configtool::RunDeploy(command, out, errors), 3) << out.str() << errors.str();
  EXPECT_EQ(ReadFile(server_.ConfigPath()), bytes);

  // The dry run finds the same bytes in place, and a server that would not
  // be reached, as the deploy did.
  command.DryRun = true;
  out.str("");
  EXPECT_EQ(configtool::RunDeploy(command, out, errors), 3) << errors.str();
  EXPECT_NE(out.str().find("    unchanged: the same bytes are in place\n"), std::string::npos)
      << out.str();
}

// A rollback gives config.json back as a file of its own, so that the next
// deploy keeps the right file aside and leaves nothing behind.
TEST_F(DeployFolder, ARollbackAndTheNextDeployKeepTheFilesApart)
{
  server_.WriteConfig("first");
  // KeepCopy needs what JudgeChanges stored in InPlace, so each server is judged before its copy
  // is kept.
  const auto keep = [&](configtool::Server& server)
  {
    const configtool::ServerFolder& folder = *server.Folder;
    server.Kept = configtool::KeepCopy(folder.Home, folder.Name, server.InPlace, folder.Plugin,
                                       "config.json.previous");
  };
  configtool::Server first = Resolved(Dir());
  // An empty request is enough here: only InPlace matters, not the changes.
  configtool::JudgeChanges(first, {});
  keep(first);
  // Stands in the deploy's write between keeping and rolling back.
  Replace(server_.ConfigPath(), "second");
  // PutBack restores the kept file under config.json from the plugin folder's copy.
  configtool::PutBack(first.Folder->Plugin, "config.json.previous", first.Kept, first.InPlace,
                      first.Folder->Home, first.Folder->Name); // the rollback
  EXPECT_EQ(ReadFile(server_.ConfigPath()), "first");
  // The kept copy is the very file in place (see the permission test), so after a rollback the two
  // names must not end up as one file. Otherwise the next copy and write would reach the restored
  // config as well.
  EXPECT_FALSE(fs::equivalent(server_.ConfigPath(), Previous()));
  configtool::Server next = Resolved(Dir());
  configtool::JudgeChanges(next, {});
  keep(next); // the next deploy
  Replace(server_.ConfigPath(), "third");
  // The previous copy holds "first", the restored file, not "second", the one that was rolled
  // back.
  EXPECT_EQ(ReadFile(Previous()), "first");
  EXPECT_EQ(ReadFile(server_.ConfigPath()), "third");
  ExpectNoTemporaryFiles(server_.ConfigPath().parent_path());
}

// A file staged but never put in place leaves the target as it was and
// nothing beside it; it is made private, whatever it is to become.
TEST_F(DeployFolder, AStagedFileNotCommittedLeavesNoTrace)
{
  server_.WriteConfig("old");
  {
    const auto folder = FolderOf(server_.ConfigPath().parent_path());
    // Staged with no model file and never committed. It is destroyed at the end of this block.
    const configtool::StagedFile staged(folder, "config.json", "new", nullptr, "");
  }
  EXPECT_EQ(ReadFile(server_.ConfigPath()), "old");
  // Only config.json is left in the folder: the staged file was removed when the object was
  // destroyed.
  EXPECT_EQ(std::distance(fs::directory_iterator(server_.ConfigPath().parent_path()),
                          fs::directory_iterator()),
            1);
}

#if !defined(_WIN32)
// Two servers that share one file through a link: its changes are judged for
// each before anything is written, and it is written once.
TEST_F(DeployFolder, ServersSharingAFileGetItWrittenOnce)
{
  testsupport::ServerDirectory second;
  server_.WriteConfig(R"({"wildCorpseDecayTime": 90})");
  // The second directory's config becomes a symbolic link to the first one's, so both servers
  // deploy to one file.
  fs::remove(second.ConfigPath());
  fs::create_symlink(server_.ConfigPath(), second.ConfigPath());
  // Only the entries are set. Deploy resolves, judges and writes on its own.
  std::vector<configtool::Server> servers(2);
  servers[0].Entry = EntryOf("one", Dir());
  servers[1].Entry = EntryOf("two", fs::path(second.Path()));
  const configtool::DeployRequest request{R"({"wildCorpseDecayTime": 60})",
                                          Defaults({.wildCorpseDecayTime = 60}), false, 2000ms};
  std::ostringstream shown;
  configtool::StatusLine off(shown, false);
  configtool::Deploy(servers, request, off);
  for (const configtool::Server& server : servers)
  {
    // Port 1 gives no answer, so both stop at "deployed but not reloaded". Error explains any
    // other outcome.
    EXPECT_EQ(server.Is, Outcome::DeployedNotReloaded) << server.Error;
    ASSERT_EQ(server.What.Settings.size(), 1U);
    // Both saw the old 90, which proves each judged the file before either one wrote it.
    EXPECT_EQ(server.What.Settings[0].Old, 90);
  }
  // The second server points at the server that wrote the shared file, rather than writing it
  // again.
  EXPECT_EQ(servers[1].Writer, &servers[0]);
  // The link itself is left in place: the new bytes went into the file it points to.
  EXPECT_TRUE(fs::is_symlink(second.ConfigPath()));
  EXPECT_EQ(ReadFile(second.ConfigPath()), request.Bytes);
  EXPECT_EQ(ReadFile(Previous()), R"({"wildCorpseDecayTime": 90})");
}

TEST_F(DeployFolder, AReplacedFileKeepsItsPermissionsAndALinkStaysALink)
{
  const fs::path file = server_.ConfigPath();
  server_.WriteConfig("old");
  ::chmod(file.c_str(), 0640);
  Replace(file, "new");
  struct stat status = {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  // The 07777 mask keeps the setuid, setgid and sticky bits along with rwx, so any change to them
  // would show too.
  EXPECT_EQ(status.st_mode & 07777, 0640U);

  // The file kept aside is the very file, owner and permissions and all.
  configtool::Server server = Resolved(Dir());
  configtool::JudgeChanges(server, {});
  // Keeps the current file under the ".previous" name without copying it.
  configtool::KeepCopy(server.Folder->Home, server.Folder->Name, server.InPlace,
                       server.Folder->Plugin, "config.json.previous");
  // Both names lead to the same file, so owner, mode and contents are kept exactly.
  EXPECT_TRUE(fs::equivalent(file, Previous()));
  Replace(file, "newer");
  // The replace put a new file under config.json, so the kept file still holds "new".
  EXPECT_EQ(ReadFile(Previous()), "new");

  // A link the deploying user made is followed: the file it leads to is
  // replaced, in its own folder.
  const fs::path shared = Dir() / "shared.json";
  WriteFile(shared, "shared old");
  fs::remove(file);
  fs::create_symlink(shared, file);
  // Resolving follows the link: Home becomes the target's folder, and Name becomes "shared.json".
  const configtool::Server linked = Resolved(Dir());
  EXPECT_EQ(linked.Folder->Name, "shared.json");
  // The new bytes are staged and committed beside the link's target.
  configtool::StagedFile(linked.Folder->Home, linked.Folder->Name, "shared new", nullptr, shared)
      .Commit();
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(ReadFile(shared), "shared new");
}

// A pipe where the file should be is judged without being read: reading it
// would never end.
TEST_F(DeployFolder, APipeInPlaceIsNeverRead)
{
  server_.RemoveConfig();
  // The pipe takes config.json's place. Opening it for reading would block until something writes
  // to it.
  ASSERT_EQ(::mkfifo(server_.ConfigPath().c_str(), 0644), 0);
  const configtool::DeployRequest request{"{}", Defaults({})};
  configtool::Server server = Resolved(Dir());
  // Returns at once. The pipe is refused, and it is not treated as holding the same bytes.
  const configtool::Changes changes = configtool::JudgeChanges(server, request);
  EXPECT_EQ(changes.Before, configtool::Changes::InPlace::Refused);
  EXPECT_FALSE(changes.SameBytes);
}

// Someone who may write the folder but may not give a file away: the file
// in place stays, rather than one the server might not be able to read.
TEST_F(DeployFolder, AFileThatCannotKeepItsOwnerIsNotDeployed)
{
  const fs::path file = server_.ConfigPath();
  const std::string before = R"({"wildCorpseDecayTime": 90})";
  server_.WriteConfig(before);
  // Makes every folder from the config's folder up to the server directory writable by everyone,
  // so the other user can stage files there.
  for (fs::path folder = file.parent_path(); folder != Dir().parent_path();
       folder = folder.parent_path())
  {
    fs::permissions(folder, fs::perms::all);
  }
  const configtool::DeployRequest request{R"({"wildCorpseDecayTime": 60})",
                                          Defaults({.wildCorpseDecayTime = 60}), false, 2000ms};

  // Runs the deploy as another user. It returns no value when the process cannot switch users.
  const std::optional<std::string> said = testsupport::AsNobody(
      [&]
      {
        std::vector<configtool::Server> servers(1);
        servers[0].Entry = EntryOf("north", Dir());
        std::ostringstream shown;
        configtool::StatusLine off(shown, false);
        configtool::Deploy(servers, request, off);
        // The outcome's short word, such as "not-deployed", followed by the server's error.
        return std::string(configtool::FactsOf(servers[0].Is).Word) + " " + servers[0].Error;
      });
  if (!said)
  {
    GTEST_SKIP() << "acting as another user needs root";
  }
  // The file in place belongs to owner 0 and group 0. The other user cannot give the new file that
  // owner and group, so the deploy refuses before replacing anything.
  EXPECT_EQ(said->rfind("not-deployed cannot give the new file the owner 0 and group 0 of ", 0), 0U)
      << *said;
  EXPECT_EQ(ReadFile(file), before);
  struct stat status_after = {};
  ASSERT_EQ(::stat(file.c_str(), &status_after), 0);
  // The owner is still 0, so the file in place was not replaced.
  EXPECT_EQ(status_after.st_uid, 0U);
  // Nothing was kept aside either: the refusal came before the copy step.
  EXPECT_FALSE(fs::exists(Previous()));
  ExpectNoTemporaryFiles(file.parent_path());
}
#endif
} // namespace
