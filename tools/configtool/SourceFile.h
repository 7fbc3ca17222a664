#pragma once

#include <filesystem>
#include <string>

#include "configtool/SettingsCheck.h"

namespace configtool
{
// A file to deploy, read once: the bytes exactly as they were read, and
// the check of what the server makes of them.
struct SourceFile
{
  std::string Bytes;
  FileCheck Check;
};

// Reads and checks a file to deploy, through one open file, within the
// size limit. A file written a moment ago is first left to settle, so that
// a write during the read cannot hide in the same tick of the file
// system's clock. Throws Failure of the kind Changed when the file changed
// while it was read (its identity, size, times or the file its name leads
// to differ before and after); Check is otherwise what CheckSettingsFile
// would say of the same bytes.
SourceFile ReadSourceFile(const std::filesystem::path& path);

// The same for a file given on standard input, read to its end.
SourceFile ReadStandardInput();
} // namespace configtool
