// The idle timeout of the TCP modes, on a real connection with a fake clock:
// only data received from the network keeps a connection alive.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "client_modes.h"
#include "data_socket.h"
#include "net_test_support.h"
#include "tcp_connection.h"

namespace {

struct Scenario {
  const char* name;
  bool server;       // TCP server or TCP client
  int peer_every;    // the network peer sends a byte every so many seconds (0 never)
  int serial_every;  // the serial side sends every so many seconds (0 never)
  int run_for;       // the test ends the connection after this many seconds
  int closed_after;  // seconds after set-up at which the idle check closed it (0 never)
};

class IdleTimeoutTest : public NetGlobalsTest {};

// A connection as the engine sees it: a socket whose far end is the network
// peer, and a serial port (non-blocking, as the daemon opens it) that is a
// pipe whose other end shows what the line received.
struct FakeLink {
  int socket = -1;  // handed to the engine (data_socket::install owns it)
  int peer = -1;
  int line = -1;  // what the serial line received
  int port = -1;

  FakeLink() {
    int pair[2];
    int serial[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || ::pipe(serial) != 0) {
      ADD_FAILURE() << "socketpair or pipe";
      return;
    }
    socket = pair[0];
    peer = pair[1];
    line = serial[0];
    port = serial[1];
    set_nonblocking(peer);
    set_nonblocking(line);
    set_nonblocking(port);
    port_info.fd.store(port);
  }
  ~FakeLink() {
    ::close(peer);
    ::close(line);
    ::close(port);
  }
  FakeLink(const FakeLink&) = delete;
  FakeLink& operator=(const FakeLink&) = delete;
};

// The link's socket as the engine's connected data socket, its idle clock
// started now, as the server and the client set a connection up.
bool install_connection(const FakeLink& link, const FakeEngineEnv& env) {
  net_state.store(1);
  net_info.rxtime = env.now;
  return data_socket::install(link.socket, bounded_wait);
}

// Serves the installed connection as the TCP server or the TCP client does,
// until the data socket is gone.
void serve_until_closed(EngineEnv& env, bool server) {
  ReceiveBuffer buffer{};
  if (server) {
    end_connection(serve_tcp_connection(env, buffer, true, nullptr), true);
    return;
  }
  while (data_socket::acquire()) {
    tcp_client_cycle(env, buffer);
  }
}

TEST_F(IdleTimeoutTest, OnlyReceivedDataKeepsAConnection) {
  const Scenario rows[] = {
      {"server, silent client", true, 0, 0, 1000, 300},
      {"server, byte every 299 s", true, 299, 0, 1500, 0},
      {"server, serial traffic only", true, 0, 100, 1000, 300},
      {"server, bytes then silence", true, 250, 0, 260, 0},
      {"client, silent server", false, 0, 0, 1000, 300},
      {"client, byte every 299 s", false, 299, 0, 1500, 0},
      {"client, serial traffic only", false, 0, 1, 1000, 300},
  };
  for (const Scenario& row : rows) {
    reset();
    const FakeLink link;
    net_info.protocol = 1;
    FakeEngineEnv env;
    const long start = env.now;
    ASSERT_TRUE(install_connection(link, env));
    long ended_at = 0;
    std::string received_by_peer;
    env.on_tick = [&] {
      const long t = env.now - start;
      if (row.peer_every != 0 && t % row.peer_every == 0) {
        ASSERT_EQ(::send(link.peer, "p", 1, 0), 1);
      }
      if (row.serial_every != 0 && t % row.serial_every == 0) {
        LineBuffer buffer;
        buffer.len = 1;
        buffer.data[0] = 's';
        send_to_net(buffer);
        received_by_peer += drain(link.peer);
      }
      if (t == row.run_for) {
        ended_at = t;
        close_data_socket();
      }
    };

    StderrCapture log;
    serve_until_closed(env, row.server);
    const long closed = ended_at == 0 ? env.now - start : 0;
    EXPECT_EQ(closed, row.closed_after) << row.name;
    if (row.closed_after != 0) {
      EXPECT_EQ(log.count("(curtm.uptime - rxtime.uptime) 300"), 1U) << row.name;
      EXPECT_EQ(log.count("[Connection_Close_By_Timed_Out]"), row.server ? 0U : 1U) << row.name;
      char byte = 0;
      EXPECT_EQ(::recv(link.peer, &byte, 1, MSG_DONTWAIT), 0) << row.name;  // peer sees the end
    }
    if (row.peer_every != 0) {
      const size_t sent =
          static_cast<size_t>((closed != 0 ? closed : row.run_for) / row.peer_every);
      EXPECT_EQ(drain(link.line), std::string(sent, 'p')) << row.name;
    }
    if (row.serial_every != 0) {
      EXPECT_FALSE(received_by_peer.empty()) << row.name;
    }
  }
}

// A peer that has finished sending, a serial line that takes nothing: the
// connection lasts while bytes move and no longer, and what the line never
// took is counted when it ends.
TEST_F(IdleTimeoutTest, FinishedPeerAndStalledLine) {
  struct Row {
    const char* name;
    bool server;
    bool stalled;      // the serial line takes nothing from the start
    int finish_at;     // the peer shuts its sending side at this second (0 never)
    int serial_every;  // the serial side answers every so many seconds (0 never)
    int closed_after;  // seconds after set-up
    bool dropped;      // a "network bytes dropped" line
  };
  const Row rows[] = {
      {"server, stalled line", true, true, 0, 0, 301, true},
      {"server, stalled line, peer finished", true, true, 3, 0, 4, true},
      {"server, half-closed, no answer", true, false, 10, 0, 11, false},
      {"server, half-closed, answered", true, false, 10, 1, 301, false},
      {"client, server finished", false, false, 10, 0, 10, false},
      {"client, stalled line, server finished", false, true, 3, 0, 4, true},
  };
  for (const Row& row : rows) {
    reset();
    const FakeLink link;
    if (row.stalled) {
      const std::string filler(65536, 'f');
      while (::write(link.port, filler.data(), filler.size()) > 0) {
      }
    }
    FakeEngineEnv env;
    const long start = env.now;
    ASSERT_TRUE(install_connection(link, env));
    env.on_tick = [&] {
      const long t = env.now - start;
      if (t == 1) {
        ASSERT_EQ(::send(link.peer, "p", 1, 0), 1);
      }
      if (t == row.finish_at) {
        ::shutdown(link.peer, SHUT_WR);
      }
      if (row.serial_every != 0 && t % row.serial_every == 0) {
        LineBuffer buffer;
        buffer.len = 1;
        buffer.data[0] = 's';
        send_to_net(buffer);
        drain(link.peer);
      }
      if (t == 2000) {
        close_data_socket();  // a fault: end the test
      }
    };
    StderrCapture log;
    serve_until_closed(env, row.server);
    EXPECT_EQ(env.now - start, row.closed_after) << row.name;
    EXPECT_EQ(log.count("network bytes dropped"), row.dropped ? 1U : 0U) << row.name;
    EXPECT_EQ(log.count("$TCP Disconnected"), 0U) << row.name;  // verbose off
    if (!row.stalled) {
      EXPECT_EQ(drain(link.line), "p") << row.name;
    }
    ::close(link.peer);
  }
}

// Between events a connection waits for its next deadline and nothing else:
// no tick while a client is connected and silent.
TEST_F(IdleTimeoutTest, WaitsOnlyForItsNextDeadline) {
  const FakeLink link;
  FakeEngineEnv env;
  const long start = env.now;
  ASSERT_TRUE(install_connection(link, env));
  env.on_tick = [&] {
    if (env.now - start == 100) {
      ASSERT_EQ(::send(link.peer, "p", 1, 0), 1);  // receipt at 100: idle at 400
    }
    if (env.now - start == 200) {
      ::shutdown(link.peer, SHUT_WR);  // finished at 200: a second's grace
    }
  };
  serve_until_closed(env, true);
  ASSERT_EQ(env.deadlines.size(), 201U);
  for (size_t wait = 0; wait < env.deadlines.size(); ++wait) {
    const long idle = wait < 100 ? start + 300 : start + 400;
    const int64_t grace = wait < 200 ? 0 : (start + 200) * 1000 + half_close_grace_ms;
    EXPECT_EQ(env.deadlines[wait].idle, idle) << "wait " << wait;
    EXPECT_EQ(env.deadlines[wait].ms, grace) << "wait " << wait;
  }
}

}  // namespace
