/*
 * Reads a cluster file of RCON servers into a Cluster. ReadCluster loads the bytes up to a size
 * limit. It parses them into JSON while a JsonIndex records where each key and value sits. Then it
 * walks the top-level object and each server entry, checking every member against the ServerFields
 * table and adding placed problems to a Reading. The servers read are narrowed to the names asked
 * for, and passwords are resolved for those the caller's predicate picks. Problems are then sorted
 * by line and column, with unplaced ones last. ServerFields also feeds ClusterKeys for the schema.
 */
#include "configtool/ClusterFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "configtool/JsonIndex.h"
#include "configtool/Schema.h"
#include "configtool/Text.h"
#include "configtool/platform/Platform.h"
#include "rcon/Address.h"
#include "rcon/Password.h"
#include "settings/ConfigFile.h"

namespace configtool
{
namespace
{
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// Besides SchemaKey, the only key the top-level object may hold.
constexpr const char* ServersKey = "servers";

// A cluster file's bytes, placed, and the problems found in them.
class Reading
{
public:
  // Bytes is the raw text that byte offsets index into; Shown is the file's name as the operator
  // gave it, stamped into every FilePlace.
  Reading(std::string bytes, std::string shown, fs::path folder)
      : Bytes(std::move(bytes)), Shown(std::move(shown)), Folder(std::move(folder))
  {
  }

  // Turns a byte offset into Bytes into a line and column through PositionOf, then stamps it with
  // Shown.
  [[nodiscard]] FilePlace Place(std::size_t at) const { return Placed(PositionOf(Bytes, at)); }
  void Add(std::size_t at, std::string message)
  {
    Problems.push_back({Place(at), std::move(message)});
  }
  // For parse failures: the place comes from PositionAfterReading over the parser's byte count,
  // not from PositionOf.
  void AddAfterReading(std::size_t count, std::string message)
  {
    Problems.push_back({Placed(PositionAfterReading(Bytes, count)), std::move(message)});
  }

  [[nodiscard]] std::size_t ValueAt(const std::string& path) const { return Index.ValueAt(path); }
  [[nodiscard]] std::size_t KeyAt(const std::string& path) const { return Index.KeyAt(path); }

  std::string Bytes;
  std::string Shown;
  fs::path Folder; // the cluster file's, for relative paths
  // Nothing is looked up below a server's own fields: /servers/N/KEY.
  JsonIndex Index{3};
  // Kept in the order they are found; ReadCluster sorts them afterwards.
  std::vector<ClusterProblem> Problems;

private:
  // Line and column are narrowed to int to fit FilePlace.
  [[nodiscard]] FilePlace Placed(TextPosition position) const
  {
    return {Shown, static_cast<int>(position.Line), static_cast<int>(position.Column)};
  }
};

// A first character that is a letter or underscore, then only letters, digits or underscores:
// "_X1" passes, while "1A", "A-B" and "" fail.
bool IsEnvironmentName(const std::string& name)
{
  return !name.empty() &&
         (std::isalpha(static_cast<unsigned char>(name[0])) != 0 || name[0] == '_') &&
         std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; });
}

// One server's field: the text it holds, where, and the server it goes to.
struct Field
{
  // Refers into the parsed JSON document, so a Field must not outlive it; ReadServer builds each
  // one as a temporary for a single Take call.
  const std::string& Text;
  // At is the value's byte offset; Place is the same offset as line and column.
  std::size_t At;
  FilePlace Place;
};

void TakeName(const Field& field, ClusterServer& server, Reading& reading)
{
  // The name is stored even when it is rejected, so the duplicate-name check in ReadServers still
  // sees it.
  server.Name = field.Text;
  // Bytes below 0x20 (tab, newline) and DEL count as control characters; UTF-8 bytes of 0x80 and
  // above pass.
  if (std::any_of(field.Text.begin(), field.Text.end(),
                  [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
  {
    reading.Add(field.At, "a name holds no control characters");
  }
}

void TakeAddress(const Field& field, ClusterServer& server, Reading& reading)
{
  std::string why;
  if (const auto address = rcon::ParseServerAddress(field.Text, why))
  {
    server.Address = *address;
    return;
  }
  // Address keeps its default here, yet ReadServer still returns the server, because it checks
  // only that "rcon" was a non-empty text; the problem added here marks the failure.
  reading.Add(field.At, fmt::format("{} is no RCON address: {}", Quote(field.Text), why));
}

void TakePasswordFile(const Field& field, ClusterServer& server, Reading& reading)
{
  // std::filesystem's `/` keeps an absolute path as it is and joins a relative one below the
  // cluster file's folder.
  server.PasswordFile = reading.Folder / PathFromUtf8(field.Text);
  server.PasswordSourceAt = field.Place;
}

void TakePasswordEnv(const Field& field, ClusterServer& server, Reading& reading)
{
  if (!IsEnvironmentName(field.Text))
  {
    reading.Add(field.At, fmt::format("{} is no environment variable's name", Quote(field.Text)));
  }
  // Stored even when the name is rejected, so ReadPassword can still report on it if the caller
  // goes on.
  server.PasswordEnv = field.Text;
  server.PasswordSourceAt = field.Place;
}

void TakeServerDir(const Field& field, ClusterServer& server, Reading& reading)
{
  server.ServerDir = reading.Folder / PathFromUtf8(field.Text);
  server.ServerDirAt = field.Place;
}

// The keys of one server, each a text that is not empty; the reader and
// the schema walk this table.
struct ServerField
{
  const char* Key;
  bool Required;
  const char* Meaning;
  // Called only with a non-empty string value; adds problems to the Reading rather than failing.
  void (*Take)(const Field&, ClusterServer&, Reading&);
};

// The order here sets the order of the known keys offered in unknown-key guesses and of
// ClusterKeys' output.
constexpr std::array<ServerField, 5> ServerFields = {{
    {"name", true,
     "The server's name in the tool's output and for --server; unique within the file.", TakeName},
    {"rcon", true,
     "The server's RCON address, HOST:PORT: an IPv4 address (127.0.0.1:27020), an IPv6 address "
     "in brackets ([::1]:27020) or a host name.",
     TakeAddress},
    {"passwordFile", false,
     "A file holding the RCON password (one trailing line ending is dropped); a relative path is "
     "taken from the cluster file's folder. Give this or passwordEnv.",
     TakePasswordFile},
    {"passwordEnv", false,
     "The name of an environment variable holding the RCON password. Give this or passwordFile.",
     TakePasswordEnv},
    {"serverDir", false,
     "The server's folder on this machine, below which the plugin reads "
     "{config-file}; a relative path is taken from the cluster file's "
     "folder. Without it the server is reloaded, but deploy skips it.",
     TakeServerDir},
}};

std::string UnknownKey(const std::string& key, const std::vector<std::string>& known)
{
  // WithGuess may add a suggestion drawn from the known keys.
  return WithGuess("unknown key " + Quote(key), key, known);
}

// A key no field has; a password is a fault of its own.
void NoSuchField(const std::string& key, std::size_t at, Reading& reading)
{
  // A literal "password" key gets its own explanation instead of an unknown-key guess.
  if (key == "password")
  {
    reading.Add(at, "a password is never written in the cluster file: give \"passwordFile\" or "
                    "\"passwordEnv\"");
    return;
  }
  std::vector<std::string> known;
  for (const ServerField& field : ServerFields)
  {
    known.emplace_back(field.Key);
  }
  reading.Add(at, UnknownKey(key, known));
}

// One server, its members read in one pass; nothing when it lacks what a
// server cannot do without.
std::optional<ClusterServer> ReadServer(const json& value, const std::string& path,
                                        Reading& reading)
{
  // The offset of the server object itself, where problems about the server as a whole are placed.
  const std::size_t at = reading.ValueAt(path);
  if (!value.is_object())
  {
    reading.Add(at, "a server is an object: {\"name\": ..., \"rcon\": ..., ...}");
    return std::nullopt;
  }
  ClusterServer server;
  std::vector<std::string> given; // the fields that hold a text
  // nlohmann::json keeps object members sorted by key, so they are walked alphabetically, not in
  // file order; the final sort restores file order for the problems.
  for (const auto& [key, member] : value.items())
  {
    const std::string member_path = MemberPath(path, key);
    const auto field = std::find_if(ServerFields.begin(), ServerFields.end(),
                                    [&](const ServerField& f) { return key == f.Key; });
    if (field == ServerFields.end())
    {
      NoSuchField(key, reading.KeyAt(member_path), reading);
      continue;
    }
    const std::size_t value_at = reading.ValueAt(member_path);
    // A non-string or empty value is not counted in `given`. For example, "name": "" yields this
    // one problem, no "needs" problem (that check uses contains), and the server is dropped at the
    // end.
    if (!member.is_string() || member.get_ref<const std::string&>().empty())
    {
      reading.Add(value_at, fmt::format("{} is a text that is not empty", Quote(key)));
      continue;
    }
    given.push_back(key);
    field->Take({member.get_ref<const std::string&>(), value_at, reading.Place(value_at)}, server,
                reading);
  }
  // Uses contains, so a field that is present but invalid was already reported above and is not
  // reported twice.
  for (const ServerField& field : ServerFields)
  {
    if (field.Required && !value.contains(field.Key))
    {
      reading.Add(at, fmt::format("a server needs {}", Quote(field.Key)));
    }
  }
  const auto has = [&](const char* key)
  { return std::find(given.begin(), given.end(), key) != given.end(); };
  // True when both are given or neither is: both puts the problem at the passwordEnv key, neither
  // puts it at the server object.
  if (has("passwordFile") == has("passwordEnv"))
  {
    reading.Add(has("passwordFile") ? reading.KeyAt(MemberPath(path, "passwordEnv")) : at,
                has("passwordFile")
                    ? "give either \"passwordFile\" or \"passwordEnv\", not both"
                    : "a server needs \"passwordFile\" or \"passwordEnv\" for its RCON password");
  }
  // Kept only when name and rcon were both non-empty texts; other problems, such as a bad address
  // or password source, do not drop the server.
  return has("name") && has("rcon") ? std::optional(std::move(server)) : std::nullopt;
}

// The list of servers; nothing when the file holds none that can be read.
const json* ServerList(const json& document, Reading& reading)
{
  // Anything but an object, such as an array or a number, stops the reading here.
  if (!document.is_object())
  {
    reading.Add(reading.ValueAt(""), "a cluster file holds one object: {\"servers\": [...]}");
    return nullptr;
  }
  for (const auto& [key, value] : document.items())
  {
    const std::string path = MemberPath("", key);
    // Unknown top-level keys are reported, and reading goes on.
    if (key != ServersKey && key != SchemaKey)
    {
      reading.Add(reading.KeyAt(path), UnknownKey(key, {ServersKey, std::string(SchemaKey)}));
    }
    else if (key == SchemaKey && !value.is_string())
    {
      reading.Add(reading.ValueAt(path), fmt::format("{} is a text: where an editor finds the "
                                                     "schema",
                                                     Quote(std::string(SchemaKey))));
    }
  }
  const auto servers = document.find(ServersKey);
  // A missing key, a non-array or an empty array are all reported as one problem: at the "servers"
  // value when the index found one, or else at the document's start.
  if (servers == document.end() || !servers->is_array() || servers->empty())
  {
    const JsonIndex::Spot* spot = reading.Index.Find(MemberPath("", ServersKey));
    reading.Add(spot != nullptr ? spot->ValueAt : reading.ValueAt(""),
                "a cluster file lists its servers: {\"servers\": [{\"name\": ..., \"rcon\": "
                "...}, ...]}");
    return nullptr;
  }
  return &*servers;
}

// Whether the file lists servers at all; what can be read of them goes to
// `servers`, what is wrong to the reading's problems.
bool ReadServers(Reading& reading, std::vector<ClusterServer>& servers)
{
  json document;
  try
  {
    // Parsing fills reading.Index with positions as it goes; on failure the problem is placed at
    // the index's error offset, or at 0 when it has none.
    document = ParseFirstValue(reading.Bytes, reading.Index);
  }
  catch (const json::exception& error)
  {
    reading.AddAfterReading(reading.Index.ErrorAt().value_or(0), error.what());
    return false;
  }
  // Trailing text is reported, but the value already read is still used.
  if (reading.Index.TrailingAt())
  {
    reading.Add(*reading.Index.TrailingAt(), "text after the cluster's JSON value");
  }
  // A JSON object cannot hold a key twice, so repeats are only visible through the index.
  for (const JsonIndex::Repeated& repeated : reading.Index.RepeatedKeys())
  {
    reading.Add(repeated.KeyAt, fmt::format("the key {} is given twice", Quote(repeated.Name)));
  }
  const json* list = ServerList(document, reading);
  // Maps each name to its first value's offset. If servers 0 and 2 are both "a", the problem sits
  // at server 2 and quotes server 0's place.
  std::map<std::string, std::size_t> first_named;
  for (std::size_t i = 0; list != nullptr && i < list->size(); ++i)
  {
    const std::string path = MemberPath("", ServersKey) + "/" + std::to_string(i);
    auto server = ReadServer((*list)[i], path, reading);
    if (!server)
    {
      continue;
    }
    const std::size_t at = reading.ValueAt(MemberPath(path, "name"));
    if (const auto [earlier, fresh] = first_named.emplace(server->Name, at); !fresh)
    {
      reading.Add(at, fmt::format("the name {} is given to another server too, at {}",
                                  Quote(server->Name), PlaceText(reading.Place(earlier->second))));
    }
    // Duplicates are kept too; the problem already recorded is what marks them.
    servers.push_back(std::move(*server));
  }
  // True whenever a servers list was found, even if every entry in it had problems.
  return list != nullptr;
}

// The servers named, in the file's order; all of them when none is, and
// none when a name is not the file's.
std::vector<ClusterServer> Selected(std::vector<ClusterServer> servers,
                                    const std::vector<std::string>& names, const std::string& shown,
                                    std::vector<ClusterProblem>& problems)
{
  if (names.empty())
  {
    return servers;
  }
  std::vector<std::string> known;
  for (const ClusterServer& server : servers)
  {
    known.push_back(server.Name);
  }
  // Counts only the problems added in this call, so earlier file problems don't empty the
  // selection.
  const std::size_t before = problems.size();
  for (const std::string& name : names)
  {
    if (std::find(known.begin(), known.end(), name) == known.end())
    {
      // Unplaced, because the names come from the command line, not from the file.
      problems.push_back(
          {std::nullopt,
           WithGuess(fmt::format("{} has no server named {}", shown, Quote(name)), name, known) +
               " (its servers: " + Printable(fmt::format("{}", fmt::join(known, ", "))) + ")"});
    }
  }
  // A single unknown name empties the whole selection.
  if (problems.size() > before)
  {
    return {};
  }
  // Keeps the file's order; naming a server twice on the command line still selects it once.
  std::erase_if(servers, [&](const ClusterServer& server)
                { return std::find(names.begin(), names.end(), server.Name) == names.end(); });
  return servers;
}

// The RCON password of a server, from its file or its environment variable;
// a problem placed where the cluster file names the source when it cannot
// be had. A server without a source is a problem of the file's already.
void ReadPassword(ClusterServer& server, std::vector<ClusterProblem>& problems)
{
  // With no source, ReadServer has already recorded a problem, so nothing is added here.
  if (!server.PasswordFile && !server.PasswordEnv)
  {
    return;
  }
  try
  {
    auto password =
        rcon::ResolvePassword({.File = server.PasswordFile, .Variable = server.PasswordEnv});
    // An empty result is reported as an unset environment variable.
    if (!password)
    {
      // Thrown so that it shares the catch below with ResolvePassword's own errors; both are
      // placed where the file names the source.
      throw rcon::PasswordError("the environment variable " + server.PasswordEnv.value_or("") +
                                " is not set");
    }
    server.Password = std::move(*password);
  }
  catch (const rcon::PasswordError& error)
  {
    problems.push_back({server.PasswordSourceAt,
                        fmt::format("{} (the password of {})", error.what(), Quote(server.Name))});
  }
}

// A cluster file lists a few servers; anything larger than a settings file
// may be is a mistake.
std::string ReadBytes(const fs::path& path, std::vector<ClusterProblem>& problems)
{
  std::string why;
  std::error_code error;
  if (const auto no_file = NoFileReason(fs::status(path, error), error))
  {
    why = *no_file;
  }
  else
  {
    try
    {
      const platform::Handle file = platform::OpenPath(path);
      // Asks for one byte past the limit: getting more than ConfigFileLimit bytes proves the file
      // is too large without reading the whole of it.
      std::string bytes = platform::Read(file, ConfigFileLimit + 1, path);
      if (bytes.size() <= ConfigFileLimit)
      {
        return bytes;
      }
      // Shifting by 20 divides by 1,048,576, giving the limit in MiB.
      why = fmt::format("it is larger than {} MiB", ConfigFileLimit >> 20U);
    }
    catch (const Failure& failure)
    {
      why = failure.Reason();
    }
  }
  problems.push_back(
      {std::nullopt, fmt::format("cannot read the cluster file {}: {}", Utf8(path), why)});
  // The caller tells failure by the problem list, not by an empty result, so an empty file goes on
  // to parsing.
  return {};
}
} // namespace

std::string PlaceText(const FilePlace& place)
{
  return fmt::format("{}:{}:{}", place.File, place.Line, place.Column);
}

std::string ProblemText(const ClusterProblem& problem)
{
  // An unplaced problem prints as its message alone, with no "error:" prefix.
  return problem.At ? PlaceText(*problem.At) + ": error: " + problem.Message : problem.Message;
}

// needs_password is called once for each selected server and decides whether its password is read.
Cluster ReadCluster(const fs::path& path, const std::vector<std::string>& names,
                    bool (*needs_password)(const ClusterServer&))
{
  Cluster cluster{Utf8(path), {}, {}};
  std::string bytes = ReadBytes(path, cluster.Problems);
  // A read failure returns the single problem and no servers.
  if (!cluster.Problems.empty())
  {
    return cluster;
  }
  // A bare file name has an empty parent_path, so relative paths in it resolve against the current
  // directory.
  Reading reading(std::move(bytes), cluster.Shown, path.parent_path());
  std::vector<ClusterServer> servers;
  const bool listed = ReadServers(reading, servers);
  // Moved in before Selected and ReadPassword run, so their problems are appended after the
  // file's.
  cluster.Problems = std::move(reading.Problems);
  // Without a servers list, Servers stays empty.
  if (listed)
  {
    cluster.Servers = Selected(std::move(servers), names, cluster.Shown, cluster.Problems);
    for (ClusterServer& server : cluster.Servers)
    {
      if (needs_password(server))
      {
        ReadPassword(server, cluster.Problems);
      }
    }
  }
  // In the file's order, then those about the file as a whole.
  std::stable_sort(cluster.Problems.begin(), cluster.Problems.end(),
                   [](const ClusterProblem& a, const ClusterProblem& b)
                   {
                     // Unplaced problems get the key (1<<30, 0), after any real line. Placed ones
                     // compare by line then column only, as all share Shown. The stable sort keeps
                     // ties in the order found: two problems at 3:5 stay in their original order.
                     const auto key = [](const ClusterProblem& p)
                     { return p.At ? std::pair(p.At->Line, p.At->Column) : std::pair(1 << 30, 0); };
                     return key(a) < key(b);
                   });
  return cluster;
}

// Copies ServerFields in table order, for the schema.
std::vector<ClusterKey> ClusterKeys()
{
  std::vector<ClusterKey> keys;
  for (const ServerField& field : ServerFields)
  {
    keys.push_back({field.Key, field.Required, field.Meaning});
  }
  return keys;
}
} // namespace configtool
