/*
 * Turns the words after the program's name into a Command, or into an error in the tool's own
 * words plus a pointer to the right help, and builds the help text. Declare binds CLI11 options
 * straight into the Command and into a Words record. ParseCommand then runs the parse: a CLI11
 * error goes through ParseFault, and a help request returns early. Otherwise Interpret judges
 * leftover words, the command's kind, the file and Consistent's rules, in that order. The Helps
 * table feeds both the help text and the guesses offered for a mistyped command name.
 */
#include "configtool/CommandLine.h"

#include <algorithm>
#include <charconv>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "configtool/Report.h"
#include "configtool/Text.h"

namespace configtool
{
namespace
{
namespace fs = std::filesystem;

// Each command's usage, as the help lists it after "ashgrove-config ", and
// what it does.
struct CommandHelp
{
  // IsCommand matches this against the parsed subcommand's name, and Unexpected offers it as a
  // guess for a mistyped command.
  const char* Name;
  const char* Usage;
  // Holds the placeholders {loads}, {refused}, {usage} and {unreached}, which Described fills with
  // the exit statuses. Lines after the first are indented eight spaces so they sit under the
  // command's name.
  const char* Description;
};

// The help and version subcommands that Declare also adds have no entry here. So IsCommand is
// false for them, and the help lists no usage for them.
constexpr CommandHelp Helps[] = {
    {"check", "check [FILE] [--server-dir DIR] [--strict] [--json]",
     "check   reads FILE (default: config.json in the current folder; with --server-dir, the\n"
     "        file the server reads below DIR) exactly as the server does, and prints the\n"
     "        settings a reload would put in force, or the error it would answer, and\n"
     "        warnings for what the server accepts but was probably not meant.\n"
     "        Exit status: {loads} the server loads it, {refused} it would refuse it (with "
     "--strict, also\n"
     "        when there is a warning), {usage} wrong usage or a path that is no file.\n"
     "        --json prints the result as one JSON object.\n"},
    {"reload",
     "reload (--rcon HOST:PORT [--password-file FILE] | --cluster FILE\n"
     "                              [--server NAME]...) [--timeout S] [--lock-timeout S] [--json]",
     "reload  sends Ashgrove.Reload over RCON to one server (its password in --password-file\n"
     "        or in ASHGROVE_RCON_PASSWORD) or to the servers of a cluster file, all at once,\n"
     "        each step waiting at most --timeout seconds (default 5), and prints a line per\n"
     "        server. Exit status: {loads} all reloaded, {refused} one refused the file, {usage} "
     "wrong usage or a\n"
     "        cluster file that will not do (nothing is sent), {unreached} one could not be "
     "reached,\n"
     "        authenticated or answered.\n"},
    {"deploy",
     "deploy FILE --cluster FILE [--server NAME]... [--strict] [--dry-run]\n"
     "                              [--timeout S] [--lock-timeout S] [--json]",
     "deploy  checks FILE as check does, then for each server of the cluster with a\n"
     "        serverDir prints what changes, puts FILE in place atomically (keeping the file\n"
     "        it replaces as config.json.previous) and reloads the server; a server that\n"
     "        refuses it gets its previous file back. --dry-run writes and sends nothing.\n"
     "        Each server's folder is locked while it is deployed to; a deploy (or, locking\n"
     "        it shared, a reload of a cluster) waits at most --lock-timeout seconds (default\n"
     "        30) for a folder another deploy holds. Exit status as for reload; {usage} also "
     "when\n"
     "        FILE changed while it was read.\n"},
    {"schema", "schema [--cluster]",
     "schema  prints the JSON Schema of the settings file, or with --cluster of the cluster\n"
     "        file.\n"},
};

std::string Described(const CommandHelp& help)
{
  // fmt::runtime is needed because the text is only known at run time. Each named argument
  // replaces its placeholder with the number of the matching exit constant.
  return fmt::format(fmt::runtime(help.Description), fmt::arg("loads", ExitLoads),
                     fmt::arg("refused", ExitRefused), fmt::arg("usage", ExitUsage),
                     fmt::arg("unreached", ExitNotReached));
}

bool IsCommand(const CLI::App* app)
{
  // False for null and for the help and version subcommands, since neither is in Helps.
  return app != nullptr &&
         std::any_of(std::begin(Helps), std::end(Helps),
                     [&](const CommandHelp& help) { return app->get_name() == help.Name; });
}

CLI::App* Subcommand(CLI::App& app, const char* name, bool& help)
{
  CLI::App* command = app.add_subcommand(name);
  // Removes CLI11's own help flag. Then -h and --help only set the shared `help` bool instead of
  // making CLI11 throw its help, and ParseCommand prints the tool's help.
  command->set_help_flag();
  // Words CLI11 cannot place stay as the command's remaining words instead of failing the parse,
  // so Interpret can name them in the tool's own words.
  command->allow_extras();
  // A path such as /srv/maps is a path on Windows too, not an option.
  command->allow_windows_style_options(false);
  // "--help=yes" is refused as a flag override, which ParseFault words as "--help takes no value".
  command->add_flag("-h,--help", help)->disable_flag_override();
  return command;
}

// Given once at most; a flag takes no value, so --dry-run=false is no way
// to turn one off.
CLI::Option* Flag(CLI::App& app, const char* name, bool& into)
{
  // A repeated flag throws, and ParseFault turns CLI11's message into "given twice".
  return app.add_flag(name, into)
      ->disable_flag_override()
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// One value each time it is given; `what` names it when it is missing.
CLI::Option* Valued(CLI::Option* option, const char* what)
{
  // expected(1) takes one word per use, and allow_extra_args(false) keeps a following word from
  // being swallowed as a second value. type_name is what ParseFault puts after "needs".
  return option->type_name(what)->expected(1)->allow_extra_args(false);
}

CLI::Option* PathOption(CLI::App& app, const char* name, std::optional<fs::path>& into,
                        const char* what)
{
  // The text goes through PathFromUtf8 so that a non-ASCII path arrives as the path it names.
  // Giving the option twice throws.
  return Valued(app.add_option_function<std::string>(name, [&into](const std::string& text)
                                                     { into = PathFromUtf8(text); }),
                what)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

CLI::Option* SecondsOption(CLI::App& app, const char* name, double& into, double least)
{
  // Used only in the message: the range reads "from 0.01 to 3600" when least is above zero, and
  // "from 0 to 3600" otherwise.
  const std::string lowest = least > 0 ? "0.01" : "0";
  const auto check = [name = std::string(name), least, lowest](const std::string& text)
  {
    double seconds = 0.0;
    // from_chars refuses leading spaces and a '+' sign, and the end check refuses trailing text.
    // So "5s" fails, "5" passes and "1e1" reads as 10.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    const bool fine = error == std::errc() && end == text.data() + text.size() &&
                      seconds >= least && seconds <= 3600.0;
    // An empty string tells CLI11's validator the value passed. For example, "--timeout 0" yields
    // "--timeout takes seconds, from 0.01 to 3600, not '0'".
    return fine ? std::string()
                : name + " takes seconds, from " + lowest + " to 3600, not '" + text + "'";
  };
  return Valued(app.add_option(name, into), "seconds")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->check(CLI::Validator(check, ""));
}

// Given as often as there are servers to name.
void Servers(CLI::App& command, Command& into)
{
  // TakeAll keeps every --server value, in the order given.
  Valued(command.add_option("--server", into.Servers), "a server's name")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void Waiting(CLI::App& command, Command& into)
{
  // A step needs at least 0.01 s, while --lock-timeout may be 0.
  SecondsOption(command, "--timeout", into.TimeoutSeconds, 0.01);
  SecondsOption(command, "--lock-timeout", into.LockTimeoutSeconds, 0.0);
}

// The option names a word may have been meant to be, where `command` (none:
// before any command) was being read.
std::vector<std::string> OptionNames(const CLI::App* command)
{
  // Before any command, only the top-level flags can have been meant.
  if (command == nullptr)
  {
    return {"--help", "--version"};
  }
  std::vector<std::string> names;
  for (const CLI::Option* option : command->get_options())
  {
    // Only long names are offered as guesses. The positional FILE and short names are left out.
    if (option->get_name().starts_with("--"))
    {
      names.push_back(option->get_name());
    }
  }
  return names;
}

// A word nobody expected, where `command` (none: before any command) was
// being read.
std::string Unexpected(const std::string& word, const CLI::App* command)
{
  // A lone "-" is not treated as an option and falls through to the other cases.
  if (word.size() > 1 && word[0] == '-')
  {
    return WithGuess("unknown option " + word, word, OptionNames(command), false);
  }
  if (command != nullptr)
  {
    // Inside a command, a stray word is only unexpected. Only before any command is it matched
    // against the command names.
    return "unexpected " + word;
  }
  std::vector<std::string> names;
  for (const CommandHelp& help : Helps)
  {
    names.emplace_back(help.Name);
  }
  return WithGuess("unknown command " + word, word, names, false);
}

// A word before the command, or after --version.
std::string BeforeCommand(const std::string& word, const CLI::App* command, bool version)
{
  const std::vector<std::string> options = OptionNames(command);
  // Catches an option placed before its command. In "ashgrove-config --json check", --json is left
  // over at the top level while check is the command read.
  if (IsCommand(command) && std::find(options.begin(), options.end(), word) != options.end())
  {
    return word + " goes after the command: ashgrove-config " + command->get_name() + " " + word;
  }
  // After --version nothing is expected, so no guess is offered.
  return version ? "unexpected " + word : Unexpected(word, nullptr);
}

// CLI11's words for what is wrong with an option, in ours.
std::string ParseFault(const CLI::ParseError& error, const CLI::App& app, const CLI::App* command)
{
  const std::string what = error.what();
  constexpr std::string_view Override = " was given a disallowed flag override";
  // CLI11 names the flag without dashes, so a one-letter name gets "-" and a longer one "--". For
  // example, "--dry-run=false" becomes "--dry-run takes no value".
  if (what.ends_with(Override))
  {
    const std::string flag = what.substr(0, what.size() - Override.size());
    return (flag.size() == 1 ? "-" : "--") + flag + " takes no value";
  }
  // CLI11's message starts with the option's name and a colon. With no colon, the whole message is
  // taken as the name, finds no option and is passed on unchanged.
  const std::string name = what.substr(0, what.find(':'));
  // Looked up on the command being read, because its options are not the top level's.
  const CLI::Option* option = (command != nullptr ? command : &app)->get_option_no_throw(name);
  if (option == nullptr)
  {
    return what;
  }
  // CLI11's wording when the Throw policy sees a second value.
  if (what.find("At Most") != std::string::npos)
  {
    return name + " given twice";
  }
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr)
  {
    // Keeps the validator's own text, dropping the "name: " prefix CLI11 puts before it.
    return what.substr(name.size() + 2);
  }
  // Any other fault with a known option is reported as a missing value, for example "--rcon needs
  // HOST:PORT".
  return name + " needs " + option->get_type_name();
}

// The words CLI11 left over, less the "--" that ends the options.
std::vector<std::string> LeftOver(const CLI::App& app)
{
  std::vector<std::string> words = app.remaining();
  // A "--" ending the options is not itself a stray word.
  words.erase(std::remove(words.begin(), words.end(), "--"), words.end());
  return words;
}

// What a command's options and files must agree on.
std::optional<std::string> Consistent(const Command& command)
{
  switch (command.Kind)
  {
  case CommandKind::Check:
    if (command.File && command.ServerDir)
    {
      return "give either a file or --server-dir, not both";
    }
    break;
  case CommandKind::Reload:
    // Equal has_value covers both faults: both given, or neither.
    if (command.Rcon.has_value() == command.Cluster.has_value())
    {
      return command.Rcon ? "give either --rcon or --cluster, not both"
                          : "reload needs --rcon HOST:PORT or --cluster FILE";
    }
    if (command.PasswordFile && !command.Rcon)
    {
      return "--password-file goes with --rcon; a cluster file names each server's password";
    }
    if (!command.Servers.empty() && !command.Cluster)
    {
      return "--server goes with --cluster";
    }
    break;
  case CommandKind::Deploy:
    if (!command.File)
    {
      return "deploy needs the settings file to deploy";
    }
    if (!command.Cluster)
    {
      return "deploy needs --cluster FILE";
    }
    break;
  default:
    break;
  }
  return std::nullopt;
}

CommandKind KindOf(const std::string& name)
{
  // Any other name, which here is only "version", falls to Version.
  return name == "check"    ? CommandKind::Check
         : name == "schema" ? CommandKind::Schema
         : name == "reload" ? CommandKind::Reload
         : name == "deploy" ? CommandKind::Deploy
         : name == "help"   ? CommandKind::Help
                            : CommandKind::Version;
}

// The command CLI11 found, once its words were all taken.
// `command_read` is the chosen one when it is a command rather than a word
// for help or the version.
std::optional<std::string> Interpret(const CLI::App& app, const CLI::App* chosen,
                                     const CLI::App* command_read, bool version,
                                     const std::vector<std::string>& files, Command& command)
{
  // Top-level leftovers are judged first: they stood before the command or after --version.
  if (const auto extras = LeftOver(app); !extras.empty())
  {
    return BeforeCommand(extras.front(), command_read, version);
  }
  // After the help or version subcommand, a stray word is judged as if no command had been read,
  // so a mistyped command name still gets a guess.
  if (chosen != nullptr && !LeftOver(*chosen).empty())
  {
    return Unexpected(LeftOver(*chosen).front(), IsCommand(chosen) ? chosen : nullptr);
  }
  // --version takes no command, so "--version check" is refused.
  if (version && chosen != nullptr)
  {
    return "unexpected " + chosen->get_name();
  }
  if (chosen == nullptr && !version)
  {
    return "no command";
  }
  command.Kind = version ? CommandKind::Version : KindOf(chosen->get_name());
  // FILE is collected as a list so a second file can be named in the error instead of being left
  // to CLI11.
  if (files.size() > 1)
  {
    return "more than one file: " + files[0] + " and " + files[1];
  }
  if (!files.empty())
  {
    command.File = PathFromUtf8(files.front());
  }
  return Consistent(command);
}

// The waiting options in the order they were given.
void KeepWaitOptions(const CLI::App& chosen, Command& command)
{
  // parse_order gives the options in the order typed. results().front() is the value's text as
  // typed, so "--timeout 2.50" stays "2.50". Each entry adds a name, then its value.
  for (const CLI::Option* option : chosen.parse_order())
  {
    if (option->get_name().ends_with("timeout"))
    {
      command.WaitOptions.push_back(option->get_name());
      command.WaitOptions.push_back(option->results().front());
    }
  }
}
} // namespace

namespace
{
// What a command line may hold, bound to where the command keeps it.
struct Words
{
  // Bound to every subcommand's -h, which works because at most one command is read.
  bool Help = false;    // after a command: that command's help
  bool AllHelp = false; // before any: the whole help
  bool Version = false;
  std::vector<std::string> Files;
};

void Declare(CLI::App& app, Command& command, Words& words)
{
  app.set_help_flag();
  app.allow_extras();
  app.allow_windows_style_options(false);
  // One command: a word after it that names another is a file or a value.
  app.require_subcommand(0, 1);
  app.add_flag("-h,--help", words.AllHelp)->disable_flag_override();
  app.add_flag("--version", words.Version)->disable_flag_override();
  CLI::App* check = Subcommand(app, "check", words.Help);
  check->add_option("FILE", words.Files);
  PathOption(*check, "--server-dir", command.ServerDir, "a folder");
  Flag(*check, "--strict", command.Strict);
  Flag(*check, "--json", command.Json);
  // schema has only the one flag.
  Flag(*Subcommand(app, "schema", words.Help), "--cluster", command.ClusterSchema);
  CLI::App* reload = Subcommand(app, "reload", words.Help);
  // Keeps the text as given. RconServer parses the address later, so its error can quote it.
  Valued(reload->add_option_function<std::string>("--rcon", [&command](const std::string& text)
                                                  { command.Rcon = text; }),
         "HOST:PORT")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  PathOption(*reload, "--password-file", command.PasswordFile, "a file");
  PathOption(*reload, "--cluster", command.Cluster, "a cluster file");
  Servers(*reload, command);
  Waiting(*reload, command);
  Flag(*reload, "--json", command.Json);
  CLI::App* deploy = Subcommand(app, "deploy", words.Help);
  deploy->add_option("FILE", words.Files);
  PathOption(*deploy, "--cluster", command.Cluster, "a cluster file");
  Servers(*deploy, command);
  Waiting(*deploy, command);
  Flag(*deploy, "--strict", command.Strict);
  Flag(*deploy, "--dry-run", command.DryRun);
  Flag(*deploy, "--json", command.Json);
  // help and version take no options of their own. KindOf maps their names to a kind.
  Subcommand(app, "help", words.Help);
  Subcommand(app, "version", words.Help);
}

ParsedCommand Failed(std::string error, const CLI::App* command)
{
  ParsedCommand parsed;
  parsed.Error = std::move(error);
  // For example "ashgrove-config deploy --help" when the fault arose inside deploy, otherwise
  // "ashgrove-config --help".
  parsed.HelpCommand = std::string("ashgrove-config ") +
                       (IsCommand(command) ? command->get_name() + " " : "") + "--help";
  return parsed;
}
} // namespace

ParsedCommand ParseCommand(const std::vector<std::string>& arguments)
{
  ParsedCommand parsed;
  Words words;
  CLI::App app{"ashgrove-config"};
  Declare(app, parsed.Value, words);
  // Asked only after the parse, since get_subcommands lists only the subcommands the parse used.
  // require_subcommand(0, 1) allows at most one.
  const auto chosen = [&]() -> CLI::App*
  {
    const auto found = app.get_subcommands();
    return found.empty() ? nullptr : found.front();
  };
  try
  {
    // CLI11's vector overload reads words from the back, so they go in reversed to be read first
    // to last.
    app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend()));
  }
  catch (const CLI::ParseError& error)
  {
    // A CLI11 error wins over everything, including a help flag given with it.
    return Failed(ParseFault(error, app, chosen()), chosen());
  }
  // A help request skips Interpret, so "deploy --help" needs no file or --cluster.
  if (words.Help || words.AllHelp)
  {
    ParsedCommand asked;
    // Help asked before any command, or with the help or version subcommand, gets the whole help
    // (an empty topic).
    asked.Value.HelpTopic = !words.AllHelp && IsCommand(chosen()) ? chosen()->get_name() : "";
    return asked;
  }
  // After --version, a command is no help to point at.
  const CLI::App* command_read = words.Version ? nullptr : chosen();
  if (auto error = Interpret(app, chosen(), command_read, words.Version, words.Files, parsed.Value))
  {
    return Failed(std::move(*error), command_read);
  }
  if (chosen() != nullptr)
  {
    // Only reached once the line is accepted, so a failed parse leaves WaitOptions empty.
    KeepWaitOptions(*chosen(), parsed.Value);
  }
  return parsed;
}

std::string HelpText(const std::string& topic)
{
  std::string usage;
  std::string descriptions;
  for (const CommandHelp& help : Helps)
  {
    if (topic.empty() || topic == help.Name)
    {
      // "usage: " is seven characters, so later lines start with seven spaces to line up under the
      // first.
      usage += (usage.empty() ? "usage: " : "       ") + std::string("ashgrove-config ") +
               help.Usage + "\n";
      descriptions += Described(help);
    }
  }
  if (topic.empty())
  {
    // --version has no entry in Helps, so only the whole help shows its usage.
    usage += "       ashgrove-config --version\n";
  }
  return usage + "\n" + descriptions;
}
} // namespace configtool
