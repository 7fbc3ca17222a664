#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "configtool/AtomicFile.h"
#include "configtool/Deploy.h"
#include "configtool/FolderLock.h"
#include "configtool/SourceFile.h"
#include "configtool/Terminal.h"
#include "settings/ConfigFile.h"
#include "settings/SettingsLocation.h"
#include "support/Errors.h"
#include "support/ServerDirectory.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using configtool::FolderLocks;
using configtool::LockKind;

void WriteFile(const fs::path& path, const std::string& bytes)
{
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& path)
{
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> NamesIn(const fs::path& folder)
{
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
  {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::chrono::steady_clock::time_point In(std::chrono::milliseconds wait)
{
  return std::chrono::steady_clock::now() + wait;
}

std::string OurProcess()
{
#if defined(_WIN32)
  return "process " + std::to_string(GetCurrentProcessId()) + " on ";
#else
  return "process " + std::to_string(getpid()) + " on ";
#endif
}

// Servers of these folders (none: a server without one), their folders
// resolved as a command resolves them.
std::vector<configtool::Server> ServersIn(const std::vector<std::optional<fs::path>>& folders)
{
  std::vector<configtool::Server> servers(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i)
  {
    servers[i].Entry.Name = "server" + std::to_string(i);
    servers[i].Entry.Address = {"127.0.0.1", "1"};
    servers[i].Entry.Password = "x";
    servers[i].Entry.ServerDir = folders[i];
  }
  configtool::ResolveFolders(servers);
  return servers;
}

// Where the lock of a server folder's settings file lives.
fs::path LockFileOf(const fs::path& server_dir)
{
  fs::path lock = fs::weakly_canonical(ConfigFilePathIn(server_dir));
  return lock += ".lock";
}

// Locks these servers' folders, with no status line.
struct Locked
{
  Locked(std::vector<configtool::Server>& servers, LockKind kind, std::chrono::milliseconds wait)
      : Status(Shown, false), Locks(servers, kind, In(wait), Status)
  {
  }
  std::ostringstream Shown;
  configtool::StatusLine Status;
  FolderLocks Locks;
};

// What the checker reads must be what the server's own reader gets from
// the same bytes on disk: on Windows, line ends and a Ctrl-Z as text mode
// gives them.
TEST(SourceFile, IsReadAsTheServerReadsIt)
{
  const testsupport::ServerDirectory server;
  for (const std::string& bytes :
       {std::string("{}"), std::string("{\r\n\"a\": 1\r\n}\r\n"), std::string("a\rb\r"),
        std::string("\r\r\n\n\r"), std::string("{}\x1A trailing"), std::string("\r"),
        std::string("x\r\n\x1A\r\n"), std::string()})
  {
    server.WriteConfig(bytes);
    const configtool::SourceFile source = configtool::ReadSourceFile(server.ConfigPath());
    EXPECT_EQ(source.Bytes, bytes);
    EXPECT_EQ(configtool::platform::AsServerReads(source.Bytes),
              ReadConfigFileAt(server.ConfigPath()))
        << testing::PrintToString(bytes);
  }
}

// A file saved a moment ago and written again while it settles is
// deployed nowhere: what was read may be no version anybody wrote.
TEST(SourceFile, AFileWrittenWhileItIsReadIsRefused)
{
  const testsupport::ServerDirectory server;
  server.WriteConfig(R"({"wildCorpseDecayTime": 100})");
  std::thread writer(
      [&]
      {
        std::this_thread::sleep_for(20ms);
        server.WriteConfig(R"({"wildCorpseDecayTime": 2000})");
      });
  std::optional<configtool::Failure::Kind> kind;
  const auto error = testsupport::ErrorText<configtool::Failure>(
      [&]
      {
        try
        {
          configtool::ReadSourceFile(server.ConfigPath());
        }
        catch (const configtool::Failure& failure)
        {
          kind = failure.What();
          throw;
        }
      });
  writer.join();
  ASSERT_TRUE(error);
  EXPECT_EQ(kind, configtool::Failure::Kind::Changed);
  EXPECT_NE(error->find("changed while it was read"), std::string::npos) << *error;
  EXPECT_NE(error->find("try again once the file is saved"), std::string::npos) << *error;
}

TEST(SourceFile, ASettledFileIsReadWhole)
{
  const testsupport::ServerDirectory server;
  const std::string bytes = "{\"wildCorpseDecayTime\": 60}\n";
  server.WriteConfig(bytes);
  std::this_thread::sleep_for(150ms);
  const configtool::SourceFile source = configtool::ReadSourceFile(server.ConfigPath());
  EXPECT_EQ(source.Bytes, bytes);
  ASSERT_TRUE(source.Check.Result.Settings);
  EXPECT_EQ(source.Check.Result.Settings->wildCorpseDecayTime, 60);
}

class FolderLocking : public ::testing::Test
{
protected:
  std::vector<configtool::Server> Servers() const
  {
    return ServersIn({fs::path(one_.Path()), std::nullopt, fs::path(two_.Path())});
  }
  testsupport::ServerDirectory one_;
  testsupport::ServerDirectory two_;
};

// Locks taken through two opens in one process exclude each other as two
// processes' do.
TEST_F(FolderLocking, ADeployWaitsForAnotherAndNamesIt)
{
  struct Case
  {
    LockKind First;
    LockKind Second;
    bool Excluded;
  };
  for (const Case c : {Case{LockKind::Exclusive, LockKind::Exclusive, true},
                       Case{LockKind::Exclusive, LockKind::Shared, true},
                       Case{LockKind::Shared, LockKind::Exclusive, true},
                       Case{LockKind::Shared, LockKind::Shared, false},
                       Case{LockKind::Exclusive, LockKind::Probe, false}})
  {
    auto first_servers = Servers();
    const Locked first(first_servers, c.First, 0ms);
    for (const configtool::Server& server : first_servers)
    {
      EXPECT_FALSE(server.NotLocked) << *server.NotLocked;
    }
    const auto started = std::chrono::steady_clock::now();
    auto second_servers = Servers();
    const Locked second(second_servers, c.Second, 200ms);
    EXPECT_FALSE(second_servers[1].NotLocked); // no folder, no lock
    if (!c.Excluded)
    {
      EXPECT_FALSE(second_servers[0].NotLocked);
      continue;
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    for (const std::size_t i : {0U, 2U})
    {
      ASSERT_TRUE(second_servers[i].NotLocked);
      EXPECT_TRUE(second_servers[i].HeldByAnother);
      const std::string& why = *second_servers[i].NotLocked;
      if (c.First == LockKind::Exclusive)
      {
        EXPECT_EQ(why.rfind("another deploy holds it (" + OurProcess(), 0), 0U) << why;
        EXPECT_NE(why.find(" since "), std::string::npos) << why;
      }
      else
      {
        EXPECT_EQ(why, "another deploy or reload holds it");
      }
    }
  }
}

// Once let go, the lock is free at once; it stays in the folder, beside
// config.json. A dry run's probe makes no lock file.
TEST_F(FolderLocking, ALockLetGoIsFreeAndItsFileStays)
{
  {
    auto probed = Servers();
    const Locked probe(probed, LockKind::Probe, 0ms);
    EXPECT_FALSE(fs::exists(LockFileOf(one_.Path())));
    auto servers = Servers();
    const Locked deploy(servers, LockKind::Exclusive, 0ms);
  }
  auto servers = Servers();
  const Locked next(servers, LockKind::Exclusive, 0ms);
  EXPECT_FALSE(servers[0].NotLocked);
  EXPECT_EQ(NamesIn(one_.ConfigPath().parent_path()),
            (std::vector<std::string>{"config.json.lock"}));
}

TEST_F(FolderLocking, AFolderThatTakesNoFileNeedsNoLock)
{
  const fs::path missing = fs::path(one_.Path()) / "not-there";
  const fs::path blocked = fs::path(two_.Path()) / "blocked";
  fs::create_directories(blocked / "ArkApi" / "Plugins");
  WriteFile(blocked / "ArkApi" / "Plugins" / "Ashgrove", "a file where the folder should be");
  auto servers = ServersIn({missing, blocked});
  const Locked locks(servers, LockKind::Exclusive, 0ms);
  for (const configtool::Server& server : servers)
  {
    EXPECT_FALSE(server.NotLocked);
    ASSERT_TRUE(server.FolderProblem);
    EXPECT_EQ(std::string(server.FolderProblem->what()).rfind("cannot create a file in ", 0), 0U);
  }
  EXPECT_FALSE(fs::exists(missing));
}

#if !defined(_WIN32)
// Servers that share one file through a link share its lock, taken once,
// where the file lives; a lock file that is a link is never written
// through.
TEST_F(FolderLocking, ASharedFileIsLockedOnceWhereItLives)
{
  one_.WriteConfig("{}");
  fs::remove(two_.ConfigPath());
  fs::create_symlink(one_.ConfigPath(), two_.ConfigPath());
  auto servers = Servers();
  const Locked both(servers, LockKind::Exclusive, 0ms);
  EXPECT_FALSE(servers[0].NotLocked);
  EXPECT_FALSE(servers[2].NotLocked);
  EXPECT_EQ(NamesIn(two_.ConfigPath().parent_path()), std::vector<std::string>{"config.json"});
  EXPECT_TRUE(fs::exists(LockFileOf(one_.Path())));

  testsupport::ServerDirectory third;
  const fs::path victim = fs::path(third.Path()) / "victim";
  WriteFile(victim, "kept");
  fs::create_symlink(victim, LockFileOf(third.Path()));
  auto linked = ServersIn({fs::path(third.Path())});
  const Locked lock(linked, LockKind::Exclusive, 0ms);
  ASSERT_TRUE(linked[0].NotLocked);
  EXPECT_EQ(linked[0].NotLocked->rfind("cannot open the lock file ", 0), 0U)
      << *linked[0].NotLocked;
  EXPECT_EQ(ReadFile(victim), "kept");
}

// Whoever makes the lock file, under whatever umask, the server's own user
// can open it and lock the folder after; and a record left by a holder that
// was killed names nobody.
TEST_F(FolderLocking, ALockFileServesEveryoneAndADeadHolderIsNotNamed)
{
  const mode_t was = ::umask(077);
  {
    auto servers = Servers();
    const Locked made(servers, LockKind::Exclusive, 0ms);
  }
  ::umask(was);
  struct stat status = {};
  ASSERT_EQ(::stat(LockFileOf(one_.Path()).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644U);

  const pid_t gone = ::fork();
  if (gone == 0)
  {
    ::_exit(0);
  }
  ::waitpid(gone, nullptr, 0);
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const int held = ::open(LockFileOf(one_.Path()).c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const std::string stale =
      "process " + std::to_string(gone) + " on " + host + " since 2026-01-01 00:00:00 UTC\n";
  ASSERT_EQ(::write(held, stale.data(), stale.size()), static_cast<ssize_t>(stale.size()));
  auto servers = ServersIn({fs::path(one_.Path())});
  const Locked next(servers, LockKind::Exclusive, 0ms);
  ::close(held);
  ASSERT_TRUE(servers[0].NotLocked);
  EXPECT_EQ(*servers[0].NotLocked, "another deploy or reload holds it");
}

// A file with another name may be anyone's, linked into a folder its
// owner controls: a lock file so linked is not written, a config.json so
// linked is neither read, copied nor replaced, and a link with a second
// name is not followed, whoever made it first. The kept copy, which the
// deploy itself links, is the one other name a config.json may have.
TEST(HardLinks, AFileWithAnotherNameIsNoFileOfTheDeploys)
{
  const testsupport::ServerDirectory server;
  const testsupport::ServerDirectory elsewhere;
  const fs::path victim = fs::path(elsewhere.Path()) / "victim";
  WriteFile(victim, "not the deploy's");
  const auto deployed = [&]
  {
    std::vector<configtool::Server> servers = ServersIn({fs::path(server.Path())});
    configtool::DeployRequest request;
    request.Bytes = "{}";
    request.Timeout = 200ms;
    request.LockTimeout = 0ms;
    std::ostringstream shown;
    configtool::StatusLine off(shown, false);
    configtool::Deploy(servers, request, off);
    return std::pair(servers[0].Is, servers[0].Error);
  };
  const fs::path plugin = server.ConfigPath().parent_path();
  server.RemoveConfig();
  fs::create_hard_link(victim, LockFileOf(server.Path()));
  const auto [locked, lock_error] = deployed();
  EXPECT_EQ(locked, configtool::Outcome::NotDeployed);
  EXPECT_NE(lock_error.find("it has another name, a hard link"), std::string::npos) << lock_error;
  fs::remove(LockFileOf(server.Path()));

  fs::create_hard_link(victim, server.ConfigPath());
  const auto [read, read_error] = deployed();
  EXPECT_EQ(read, configtool::Outcome::NotDeployed);
  EXPECT_NE(read_error.find("config.json has another name, a hard link"), std::string::npos)
      << read_error;
  EXPECT_EQ(NamesIn(plugin), (std::vector<std::string>{"config.json", "config.json.lock"}));
  fs::remove(server.ConfigPath());

  const fs::path made_link = fs::path(elsewhere.Path()) / "made";
  fs::create_symlink(victim, made_link);
  ASSERT_EQ(::link(made_link.c_str(), server.ConfigPath().c_str()), 0);
  const auto [linked, link_error] = deployed();
  EXPECT_EQ(linked, configtool::Outcome::NotDeployed);
  EXPECT_NE(link_error.find("config.json is a link with another name"), std::string::npos)
      << link_error;
  EXPECT_EQ(ReadFile(victim), "not the deploy's");
  fs::remove(server.ConfigPath());

  // As a deploy killed between keeping the copy and the rename leaves it.
  server.WriteConfig("{\"wildCorpseDecayTime\": 90}");
  fs::create_hard_link(server.ConfigPath(), plugin / "config.json.previous");
  const auto [kept, kept_error] = deployed();
  EXPECT_NE(kept, configtool::Outcome::NotDeployed) << kept_error;
  EXPECT_EQ(ReadFile(server.ConfigPath()), "{}");
  EXPECT_EQ(ReadFile(plugin / "config.json.previous"), "{\"wildCorpseDecayTime\": 90}");
}

// The folder's owner may remove and make the lock file again and again:
// a deploy either holds a lock on its folder or is not deployed there,
// never goes on without one.
TEST_F(FolderLocking, ALockFileMadeAndRemovedOverAndOverIsHeldOrRefused)
{
  const fs::path lock = LockFileOf(one_.Path());
  // The owner, a process of its own on the other core, as fast as it can.
  struct Owner
  {
    pid_t Id = ::fork();
    ~Owner()
    {
      ::kill(Id, SIGKILL);
      ::waitpid(Id, nullptr, 0);
    }
  } owner;
  if (owner.Id == 0)
  {
    for (;;)
    {
      ::close(::open(lock.c_str(), O_WRONLY | O_CREAT, 0644));
      ::unlink(lock.c_str());
    }
  }
  // Which flock locks this process holds, as the system lists them.
  const auto locks_held = []
  {
    std::ifstream list("/proc/locks");
    const std::string pid = " " + std::to_string(::getpid()) + " ";
    int held = 0;
    for (std::string line; std::getline(list, line);)
    {
      held += line.find("FLOCK") != std::string::npos && line.find(pid) != std::string::npos;
    }
    return held;
  };
  int refused = 0;
  for (int round = 0; round < 5000; ++round)
  {
    auto servers = ServersIn({fs::path(one_.Path())});
    const Locked locked(servers, LockKind::Exclusive, 0ms);
    refused += servers[0].NotLocked.has_value();
    if (!servers[0].NotLocked && locks_held() != 1)
    {
      ADD_FAILURE() << "round " << round << ": not refused, and no lock held";
      break;
    }
  }
  RecordProperty("refused", refused);
}

// A plugin folder holding more names than any has is not listed whole:
// that could take longer than any timeout. The deploy says so.
TEST(Leftovers, AFolderOfManyNamesIsNotListedWhole)
{
  const testsupport::ServerDirectory server;
  const fs::path folder = server.ConfigPath().parent_path();
  for (int i = 0; i < 10001; ++i)
  {
    ::close(::open((folder / ("n" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT, 0644));
  }
  const std::vector<std::string> faults =
      configtool::RemoveLeftovers(configtool::platform::OpenFolder(folder), "config.json");
  ASSERT_EQ(faults.size(), 1U);
  EXPECT_NE(faults[0].find(" holds more than 10000 names: temporary files were looked for among "
                           "10000 of them only"),
            std::string::npos)
      << faults[0];
}

// A kept copy grown past what a settings file may hold is not copied back,
// and the rollback says why.
TEST(KeptCopy, OneTooLargeToBeASettingsFileIsNotPutBack)
{
  const testsupport::ServerDirectory server;
  const fs::path folder = server.ConfigPath().parent_path();
  server.WriteConfig("{}");
  const fs::path previous = folder / "config.json.previous";
  WriteFile(previous, "{}");
  fs::resize_file(previous, ConfigFileLimit + 1);
  const configtool::platform::Folder open = configtool::platform::OpenFolder(folder);
  const configtool::platform::FileStatus kept =
      configtool::platform::Look(open, "config.json.previous");
  const auto error = testsupport::ErrorText<configtool::Failure>(
      [&]
      { configtool::PutBack(open, "config.json.previous", kept.Id, kept, open, "config.json"); });
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("config.json.previous is 1048577 bytes, more than a settings file may "
                        "hold: it is not copied"),
            std::string::npos)
      << *error;
  EXPECT_EQ(ReadFile(server.ConfigPath()), "{}");
}

// The kept copy's own name is replaced: a link planted there is not
// followed to a file elsewhere.
TEST(KeptCopy, ALinkInItsPlaceIsReplacedNotFollowed)
{
  const testsupport::ServerDirectory server;
  server.WriteConfig("new");
  const fs::path elsewhere = fs::path(server.Path()) / "elsewhere.txt";
  WriteFile(elsewhere, "kept");
  fs::path previous = server.ConfigPath();
  previous += ".previous";
  fs::create_symlink(elsewhere, previous);
  auto servers = ServersIn({fs::path(server.Path())});
  configtool::Server& found = servers[0];
  configtool::JudgeChanges(found, {});
  configtool::KeepCopy(found.Folder->Home, found.Folder->Name, found.InPlace, found.Folder->Plugin,
                       "config.json.previous");
  EXPECT_FALSE(fs::is_symlink(previous));
  EXPECT_EQ(ReadFile(previous), "new");
  EXPECT_EQ(ReadFile(elsewhere), "kept");
}
#endif

// Under the lock, temporary files of ours beside the file or its kept copy
// can only be a killed deploy's: they go, and nothing else does.
TEST(Leftovers, AreRemovedAndNothingElse)
{
  const testsupport::ServerDirectory server;
  const fs::path folder = server.ConfigPath().parent_path();
  server.WriteConfig("{}");
  for (const char* name :
       {"config.json.ashgrove-4242-1-0.tmp", "config.json.previous.ashgrove-4242-1-1.tmp",
        "config.json.previous", "config.json.lock", "notes.txt", "config.json.ashgrove-notes",
        "other.json.ashgrove-1-1-1.tmp"})
  {
    WriteFile(folder / name, "x");
  }
  const configtool::platform::Folder open = configtool::platform::OpenFolder(folder);
  EXPECT_TRUE(configtool::RemoveLeftovers(open, "config.json").empty());
  EXPECT_TRUE(configtool::RemoveLeftovers(open, "config.json.previous").empty());
  EXPECT_EQ(NamesIn(folder),
            (std::vector<std::string>{"config.json", "config.json.ashgrove-notes",
                                      "config.json.lock", "config.json.previous", "notes.txt",
                                      "other.json.ashgrove-1-1-1.tmp"}));
}

#if defined(_WIN32)
// A config.json another program holds open without sharing cannot be
// replaced: the deploy says so, leaves the file as it was and nothing
// beside it.
TEST(HeldOpen, AFileAnotherProgramHoldsIsNotDeployedAndNothingIsLeft)
{
  const testsupport::ServerDirectory server;
  const std::string before = R"({"wildCorpseDecayTime": 90})";
  server.WriteConfig(before);
  HANDLE held = CreateFileW(server.ConfigPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::vector<configtool::Server> servers(1);
  servers[0].Entry.Name = "north";
  servers[0].Entry.Address = {"127.0.0.1", "1"};
  servers[0].Entry.Password = "x";
  servers[0].Entry.ServerDir = fs::path(server.Path());
  configtool::DeployRequest request;
  request.Bytes = R"({"wildCorpseDecayTime": 60})";
  request.Timeout = 1000ms;
  std::ostringstream shown;
  configtool::StatusLine off(shown, false);
  configtool::Deploy(servers, request, off);
  CloseHandle(held);
  EXPECT_EQ(servers[0].Is, configtool::Outcome::NotDeployed);
  EXPECT_EQ(servers[0].Error.rfind("another program holds ", 0), 0U) << servers[0].Error;
  EXPECT_NE(servers[0].Error.find("config.json open: the deploy can be tried again once it is "
                                  "closed"),
            std::string::npos)
      << servers[0].Error;
  EXPECT_EQ(ReadFile(server.ConfigPath()), before);
  EXPECT_EQ(NamesIn(server.ConfigPath().parent_path()),
            (std::vector<std::string>{"config.json", "config.json.lock"}));
}
#endif
} // namespace
