#include "configtool/SourceFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "configtool/Text.h"
#include "configtool/platform/Platform.h"
#include "settings/ConfigFile.h"
#include "settings/LoadErrors.h"

namespace configtool
{
namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// File systems stamp a write with a clock that moves in ticks (a few
// milliseconds on Linux, about 16 on Windows): a file written this recently
// could be written again within the same tick, unseen in its time stamp.
constexpr std::chrono::nanoseconds Settle = 100ms;

SourceFile Refusing(std::string text, RefusalKind kind)
{
  SourceFile source;
  source.Check.Result.Error = Refusal{std::move(text), kind, std::nullopt, std::nullopt};
  return source;
}

[[noreturn]] void Changed(const fs::path& path)
{
  throw Failure(Utf8(path) +
                    " changed while it was read, so what was read may be no version of it; "
                    "it is deployed nowhere: try again once the file is saved",
                Failure::Kind::Changed);
}

// Waits until a write now would show in the file's time stamp, and makes
// sure none came meanwhile.
void LetSettle(const platform::Handle& file, const platform::FileStatus& before,
               const fs::path& path)
{
  const std::chrono::nanoseconds age(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count() -
                                     before.Written);
  if (age >= Settle)
  {
    return;
  }
  std::this_thread::sleep_for(std::clamp(Settle - age, std::chrono::nanoseconds(0), Settle));
  if (platform::Status(file) != before)
  {
    Changed(path);
  }
}
} // namespace

SourceFile ReadSourceFile(const fs::path& path)
{
  std::error_code error;
  const auto status = fs::status(path, error);
  if (status.type() == fs::file_type::none)
  {
    // The system would not say what is there: the server could not open it
    // either.
    return Refusing(std::string(CannotOpenConfig), RefusalKind::Open);
  }
  if (auto why = NoFileReason(status, error))
  {
    return {{}, {std::move(why), {}}};
  }
  SourceFile source;
  try
  {
    const platform::Handle file = platform::OpenPath(path);
    const platform::FileStatus before = platform::Status(file);
    if (before.Kind != platform::FileStatus::Type::Regular)
    {
      return Refusing(std::string(CannotOpenConfig), RefusalKind::Open);
    }
    LetSettle(file, before, path);
    if (before.Size > ConfigFileLimit)
    {
      return Refusing(TooLargeText(before.Size), RefusalKind::Size);
    }
    source.Bytes = platform::Read(file, ConfigFileLimit + 1, path);
    if (platform::Status(file) != before || platform::StatusAt(path).Id != before.Id)
    {
      Changed(path);
    }
  }
  catch (const Failure& failure)
  {
    if (failure.What() == Failure::Kind::Changed)
    {
      throw;
    }
    return Refusing(std::string(CannotOpenConfig), RefusalKind::Open);
  }
  source.Check.Result = CheckSettingsText(platform::AsServerReads(source.Bytes));
  return source;
}

SourceFile ReadStandardInput()
{
  // The bytes as they come, as a file's would be: line ends are the
  // server's reader's to translate.
  platform::BinaryStandardInput();
  // Read to the end for the size a reload would name, but not for ever: an
  // endless stream is no file.
  constexpr std::uintmax_t Endless = std::uintmax_t{64} << 20U;
  SourceFile source;
  std::uintmax_t size = 0;
  char chunk[8192];
  for (std::size_t got = 0;
       size < Endless && (got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;)
  {
    size += got;
    if (source.Bytes.size() <= ConfigFileLimit)
    {
      source.Bytes.append(chunk, got);
    }
  }
  if (std::ferror(stdin) != 0 || size >= Endless)
  {
    source.Check.Unreadable = std::ferror(stdin) != 0 ? "standard input cannot be read"
                                                      : "standard input did not end within 64 MiB";
    return source;
  }
  if (size > ConfigFileLimit)
  {
    return Refusing(TooLargeText(size), RefusalKind::Size);
  }
  source.Check.Result = CheckSettingsText(platform::AsServerReads(source.Bytes));
  return source;
}
} // namespace configtool
