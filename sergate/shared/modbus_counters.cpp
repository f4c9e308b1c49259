/*
 * Holds the Modbus gateway's figures as atomics. The gateway stores whole sets of line and
 * per-master counts with set_line and set_master, and fill copies them into a status record. The
 * eight master slots are each empty while their packed peer word is 0. fill copies nothing until
 * set_mode_on has run.
 */
#include "modbus_counters.h"

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <cstdio>

namespace modbus_counters {
namespace {

struct MasterWords {
  std::atomic<uint64_t> peer{0};  // address << 16 | port, 0 when none
  std::atomic<uint32_t> requests{0};
  std::atomic<uint32_t> answers{0};
  std::atomic<uint32_t> timeouts{0};
  std::atomic<uint32_t> bad_frames{0};
};

std::atomic<bool> mode{false};
std::array<MasterWords, slots> masters;
std::atomic<uint32_t> sent{0};
std::atomic<uint32_t> answers{0};
std::atomic<uint32_t> timeouts{0};
std::atomic<uint32_t> bad_crc{0};
std::atomic<uint32_t> wrong_address{0};
std::atomic<uint32_t> bad_length{0};
std::atomic<uint32_t> discarded{0};
std::atomic<uint32_t> broadcasts{0};
std::atomic<uint32_t> malformed{0};

}  // namespace

void set_mode_on() { mode.store(true); }
bool mode_on() { return mode.load(); }

void master_joined(std::size_t slot, const sockaddr_in& peer) {
  MasterWords& m = masters[slot];
  // The previous master's counts are zeroed before the new peer is stored, so a reader that finds
  // the new peer does not read the old master's counts.
  set_master(slot, {});
  m.peer.store(uint64_t{ntohl(peer.sin_addr.s_addr)} << 16 | ntohs(peer.sin_port));
}

void master_left(std::size_t slot) { masters[slot].peer.store(0); }

void set_master(std::size_t slot, const Master& counts) {
  MasterWords& m = masters[slot];
  m.requests.store(counts.requests);
  m.answers.store(counts.answers);
  m.timeouts.store(counts.timeouts);
  m.bad_frames.store(counts.bad_frames);
}

void set_line(const Line& counts) {
  sent.store(counts.sent);
  answers.store(counts.answers);
  timeouts.store(counts.timeouts);
  bad_crc.store(counts.bad_crc);
  wrong_address.store(counts.wrong_address);
  bad_length.store(counts.bad_length);
  discarded.store(counts.discarded);
  broadcasts.store(counts.broadcasts);
  malformed.store(counts.malformed);
}

void fill(gatestatus::GatewayStatus& s) {
  if (!mode.load()) {
    return;
  }
  gatestatus::set_status_text(s.mode, "modbus-tcp");
  s.modbus_sent = sent.load();
  s.modbus_answers = answers.load();
  s.modbus_timeouts = timeouts.load();
  s.modbus_bad_crc = bad_crc.load();
  s.modbus_wrong_address = wrong_address.load();
  s.modbus_bad_length = bad_length.load();
  s.modbus_discarded = discarded.load();
  s.modbus_broadcasts = broadcasts.load();
  s.modbus_malformed = malformed.load();
  // Occupied slots go into the record in slot order with no gaps; empty slots are skipped.
  std::size_t shown = 0;
  for (const MasterWords& m : masters) {
    const uint64_t peer = m.peer.load();
    if (peer == 0) {
      continue;
    }
    // Unpacks the peer word: the top bits go back to a network-order address, and the low 16 bits
    // are the port.
    in_addr address{htonl(static_cast<uint32_t>(peer >> 16))};
    std::array<char, INET_ADDRSTRLEN> dotted{};
    inet_ntop(AF_INET, &address, dotted.data(), dotted.size());
    (void)std::snprintf(s.modbus_masters[shown].data(), s.modbus_masters[shown].size(),
                        "%s:%u requests=%u answers=%u timeouts=%u bad_frames=%u", dotted.data(),
                        static_cast<unsigned>(peer & 0xffff), m.requests.load(), m.answers.load(),
                        m.timeouts.load(), m.bad_frames.load());
    ++shown;
  }
}

}  // namespace modbus_counters
