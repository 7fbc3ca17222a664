#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "rcon/Address.h"
#include "rcon/Client.h"
#include "rcon/Packet.h"

namespace
{
using asio::ip::tcp;
using namespace std::chrono_literals;

// A server on 127.0.0.1 that plays one connection by a script: each step
// reads a packet and answers with the packets the step makes of it.
class ScriptedServer
{
public:
  using Step = std::function<std::vector<rcon::Packet>(const rcon::Packet&)>;

  // Binding port 0 lets the system pick a free port. Members initialise in declaration order, so
  // acceptor_ is open before thread_ starts and calls accept on it.
  explicit ScriptedServer(std::vector<Step> steps, bool close_at_end = false)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        thread_(
            [this, steps = std::move(steps), close_at_end]
            {
              asio::error_code error;
              // A failed accept ends the thread without serving anything.
              tcp::socket socket = acceptor_.accept(error);
              if (error)
              {
                return;
              }
              for (const Step& step : steps)
              {
                // If the client closes or the stream fails before the script is done, the
                // remaining steps are skipped.
                const std::optional<rcon::Packet> packet = ReadPacket(socket);
                if (!packet)
                {
                  return;
                }
                // Answers are written in the order the step returns them. Only the last write's
                // error is left in `error`, and a failed last write also skips the holding loop
                // below.
                for (const rcon::Packet& answer : step(*packet))
                {
                  asio::write(socket, asio::buffer(rcon::Encode(answer)), error);
                }
              }
              // With close_at_end the socket is destroyed when the lambda returns, so the client
              // sees the connection close. Otherwise the server keeps reading until the client
              // closes, so the client sees silence; the timeout cases rely on that.
              if (!close_at_end)
              {
                // Holds the connection until the client lets go.
                std::vector<unsigned char> rest(64);
                while (!error)
                {
                  socket.read_some(asio::buffer(rest), error);
                }
              }
            })
  {
  }

  ~ScriptedServer()
  {
    asio::error_code ignored;
    acceptor_.close(ignored);
    // Join waits for the script thread, which ends after the connection is closed on either side.
    thread_.join();
  }

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  [[nodiscard]] rcon::ServerAddress Address() const
  {
    // The port comes from the bound endpoint and is passed as text, because ServerAddress holds it
    // as a string.
    return {"127.0.0.1", std::to_string(acceptor_.local_endpoint().port())};
  }

private:
  static std::optional<rcon::Packet> ReadPacket(tcp::socket& socket)
  {
    // The first four bytes give the size of the rest, least significant byte first.
    std::vector<unsigned char> bytes(4);
    asio::error_code error;
    asio::read(socket, asio::buffer(bytes), error);
    if (error)
    {
      return std::nullopt;
    }
    std::size_t size = 0;
    // Going from byte 3 down to byte 0 builds the size. For example, bytes 0x10 0x27 0x00 0x00
    // give 0x2710, which is 10000.
    for (int i = 3; i >= 0; --i)
    {
      size = (size << 8U) | bytes[static_cast<std::size_t>(i)];
    }
    // The size prefix is kept, so Parse sees the whole packet as it came off the wire.
    bytes.resize(4 + size);
    asio::read(socket, asio::buffer(bytes.data() + 4, size), error);
    if (error)
    {
      return std::nullopt;
    }
    return rcon::Parse(bytes.data(), bytes.size()).Value;
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

rcon::ExchangeResult Exchange(const rcon::ServerAddress& address,
                              std::chrono::milliseconds timeout = 2000ms)
{
  asio::io_context io;
  rcon::ExchangeResult result;
  int calls = 0;
  rcon::SendCommand(io, address, "secret", "Ashgrove.Reload", timeout,
                    [&](const rcon::ExchangeResult& done)
                    {
                      result = done;
                      ++calls;
                    });
  // run returns once the client has no work left, whether it finished, failed or timed out.
  io.run();
  EXPECT_EQ(calls, 1);
  return result;
}

// The usual Source server: an empty response value, then the auth response.
std::vector<rcon::Packet> LogsIn(const rcon::Packet& auth)
{
  EXPECT_EQ(auth.Type, rcon::Auth);
  EXPECT_EQ(auth.Body, "secret");
  return {{auth.Id, rcon::ResponseValue, ""}, {auth.Id, rcon::AuthResponse, ""}};
}

std::vector<rcon::Packet> Nothing(const rcon::Packet& /*packet*/)
{
  return {};
}

TEST(RconClient, JoinsALongReplyUpToTheEndMarker)
{
  const std::string reply(9000, 'r');
  std::int32_t command_id = 0;
  ScriptedServer server(
      {LogsIn,
       [&](const rcon::Packet& command)
       {
         EXPECT_EQ(command.Type, rcon::ExecCommand);
         EXPECT_EQ(command.Body, "Ashgrove.Reload");
         command_id = command.Id;
         // Nothing is answered here, so the reply can only arrive after the client sends its next
         // packet without waiting.
         return std::vector<rcon::Packet>{};
       },
       [&](const rcon::Packet& marker)
       {
         std::vector<rcon::Packet> answers;
         for (const auto piece : rcon::SplitBody(reply))
         {
           answers.push_back({command_id, rcon::ResponseValue, std::string(piece)});
         }
         // The empty value carries the marker's id, not the command's. The client has to treat it
         // as the end and join every piece before it, so 9000 'r' characters come back whole.
         answers.push_back({marker.Id, rcon::ResponseValue, ""});
         return answers;
       }});
  const rcon::ExchangeResult result = Exchange(server.Address());
  EXPECT_EQ(result.Outcome, rcon::ExchangeOutcome::Answered) << result.Error;
  EXPECT_EQ(result.Reply, reply);
}

struct FailureCase
{
  const char* Name;
  std::vector<ScriptedServer::Step> Script;
  bool CloseAtEnd;
  rcon::ExchangeOutcome Outcome;
  const char* Error;
};

// Lets gtest name a case by its Name when it prints the parameter.
void PrintTo(const FailureCase& c, std::ostream* out)
{
  *out << c.Name;
}

class RconClientEnds : public ::testing::TestWithParam<FailureCase>
{
};

// However a server misbehaves, the exchange ends, in time, saying how.
TEST_P(RconClientEnds, AndSaysHow)
{
  const FailureCase& c = GetParam();
  ScriptedServer server(c.Script, c.CloseAtEnd);
  // A 300 ms timeout is what the expected messages render as 0.3 s.
  const rcon::ExchangeResult result = Exchange(server.Address(), 300ms);
  EXPECT_EQ(result.Outcome, c.Outcome);
  EXPECT_EQ(result.Error, c.Error);
  // The password sent by Exchange must not appear in any error or reply, even when the server
  // echoes it back.
  EXPECT_EQ(result.Error.find("secret"), std::string::npos);
  EXPECT_EQ(result.Reply.find("secret"), std::string::npos);
  EXPECT_LT(result.Elapsed, 2000ms);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RconClientEnds,
    ::testing::Values(
        FailureCase{"WrongPassword",
                    {[](const rcon::Packet&) {
                      // An auth response with id -1 is how the Source RCON protocol reports a
                      // wrong password.
                      return std::vector<rcon::Packet>{{-1, rcon::AuthResponse, ""}};
                    }},
                    true,
                    rcon::ExchangeOutcome::AuthFailed,
                    "wrong password"},
        FailureCase{"SilentAfterAccepting",
                    {},
                    false,
                    rcon::ExchangeOutcome::TimedOut,
                    "no answer to the login within 0.3 s"},
        FailureCase{"SilentAfterTheCommand",
                    {LogsIn, Nothing, Nothing},
                    false,
                    rcon::ExchangeOutcome::TimedOut,
                    "no complete answer within 0.3 s"},
        FailureCase{"ClosesBeforeTheLoginsAnswer",
                    {Nothing},
                    true,
                    rcon::ExchangeOutcome::Unreachable,
                    "the server closed the connection before it answered the login"},
        // What comes back instead of the login's answer may be the
        // password itself: it is never shown.
        FailureCase{"EchoesTheLogin",
                    {[](const rcon::Packet& auth) { return std::vector<rcon::Packet>{auth}; }},
                    false,
                    rcon::ExchangeOutcome::Unexpected,
                    "instead of the login's answer, a packet of type 3 with id 1"},
        FailureCase{"AnswersWithAnotherId",
                    {LogsIn, Nothing,
                     [](const rcon::Packet&) {
                       // The id 77 matches neither the command nor the marker. Unlike the echoed
                       // login, the body is quoted in the expected message.
                       return std::vector<rcon::Packet>{{77, rcon::ResponseValue, "hi"}};
                     }},
                    false,
                    rcon::ExchangeOutcome::Unexpected,
                    "instead of the reply, a packet of type 0 with id 77: \"hi\""}),
    [](const auto& test) { return std::string(test.param.Name); });

TEST(RconClient, NobodyListeningIsUnreachable)
{
  asio::io_context io;
  // A port that was just free is bound and released, so that, unless something takes it meanwhile,
  // nobody listens on it.
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string port = std::to_string(probe.local_endpoint().port());
  probe.close();
  const rcon::ExchangeResult result = Exchange({"127.0.0.1", port});
  EXPECT_EQ(result.Outcome, rcon::ExchangeOutcome::Unreachable);
  EXPECT_FALSE(result.Error.empty());
}

TEST(RconAddress, TakesWhatOperatorsWrite)
{
  struct Case
  {
    const char* Text;
    const char* Host; // nullptr: refused
    const char* Port;
  };
  const Case cases[] = {
      {"127.0.0.1:27020", "127.0.0.1", "27020"},
      {"[::1]:27020", "::1", "27020"},
      {"[2001:db8::7]:1", "2001:db8::7", "1"},
      {"maps-1.example.org:65535", "maps-1.example.org", "65535"},
      {"localhost:27020", "localhost", "27020"},
      {"127.0.0.1", nullptr, nullptr},
      {"::1:27020", nullptr, nullptr},
      {"[::1]27020", nullptr, nullptr},
      {"[nonsense]:1", nullptr, nullptr},
      {"127.0.0.1:0", nullptr, nullptr},
      {"127.0.0.1:65536", nullptr, nullptr},
      {"127.0.0.1:27x", nullptr, nullptr},
      {":27020", nullptr, nullptr},
      {"999.1.1.1:1", nullptr, nullptr},
      {"bad host:1", nullptr, nullptr},
      {"-lead.example:1", nullptr, nullptr},
  };
  for (const Case& c : cases)
  {
    std::string why;
    const auto address = rcon::ParseServerAddress(c.Text, why);
    // A refused text must also leave a reason in `why`.
    if (c.Host == nullptr)
    {
      EXPECT_FALSE(address) << c.Text;
      EXPECT_FALSE(why.empty()) << c.Text;
      continue;
    }
    ASSERT_TRUE(address) << c.Text << ": " << why;
    EXPECT_EQ(address->Host, c.Host);
    EXPECT_EQ(address->Port, c.Port);
    // Each accepted text must be rebuilt exactly by Describe, with brackets put back around an
    // IPv6 host. For example, "::1" with "27020" gives "[::1]:27020".
    EXPECT_EQ(rcon::Describe(*address), c.Text);
  }
}
} // namespace
