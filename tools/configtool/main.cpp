// ashgrove-config: checks a settings file exactly as the server will read
// it, before it goes live; reloads a server, or a whole cluster of them, over
// RCON; deploys a checked file to every server of a cluster and reloads them
// all at once, safely; and prints the JSON Schemas of its files for editors.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "configtool/CommandLine.h"
#include "configtool/Commands.h"
#include "configtool/Report.h"
#include "configtool/platform/Platform.h"

namespace
{
int Run(const std::vector<std::string>& arguments)
{
  const configtool::ParsedCommand parsed = configtool::ParseCommand(arguments);
  if (parsed.Error)
  {
    std::cerr << "ashgrove-config: " << *parsed.Error << "\nsee '" << parsed.HelpCommand
              << "' for the usage\n";
    return configtool::ExitUsage;
  }
  const configtool::Command& command = parsed.Value;
  switch (command.Kind)
  {
  case configtool::CommandKind::Help:
    std::cout << configtool::HelpText(command.HelpTopic);
    return 0;
  case configtool::CommandKind::Version:
    std::cout << "ashgrove-config " << ASHGROVE_VERSION << '\n';
    return 0;
  case configtool::CommandKind::Schema:
    return configtool::RunSchema(command, std::cout);
  case configtool::CommandKind::Reload:
    return configtool::RunReload(command, std::cout, std::cerr);
  case configtool::CommandKind::Deploy:
    return configtool::RunDeploy(command, std::cout, std::cerr);
  case configtool::CommandKind::Check:
    break;
  }
  return configtool::RunCheck(command, std::cout, std::cerr);
}
} // namespace

int main(int argc, char** argv)
{
  configtool::platform::PrepareConsole();
  try
  {
    return Run(configtool::platform::CommandLineWords(argc, argv));
  }
  catch (const std::exception& error)
  {
    std::cerr << "ashgrove-config: " << error.what() << '\n';
    return configtool::ExitUsage;
  }
}
