// The device status record "/var/tmp/olps0": the modem daemon's snapshot of
// signal quality, SIM, registration, operator and module firmware. sergate
// opens it once and re-reads it before each AT command segment.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

struct StatusRecord {
  static constexpr std::size_t size = 500;
  static constexpr std::size_t operator_offset = 6;
  static constexpr std::size_t operator_size = 232;
  static constexpr std::size_t firmware_offset = 238;

  std::array<uint8_t, size> bytes{};

  [[nodiscard]] uint8_t signal_quality() const { return bytes[1]; }
  // 0 busy, 1 not inserted, 2 failure, 3 ready, 4 PIN, 5 PUK
  [[nodiscard]] uint8_t sim_state() const { return bytes[2]; }
  [[nodiscard]] uint8_t registration() const { return bytes[3]; }
  // Access technology; 0 means none.
  [[nodiscard]] uint8_t technology() const { return bytes[4]; }
  // Texts end at their first NUL, or at the end of their space.
  [[nodiscard]] std::string_view operator_name() const {
    return text_at(operator_offset, operator_size);
  }
  [[nodiscard]] std::string_view firmware() const {
    return text_at(firmware_offset, size - firmware_offset);
  }

 private:
  [[nodiscard]] std::string_view text_at(std::size_t offset, std::size_t space) const;
};

// Reads the current snapshot from offset 0 into `record` (pread; read where
// the descriptor cannot seek, as on a pipe-like provider). Bytes past a short
// read keep their old values. Returns what the read returned.
ssize_t read_status_snapshot(int fd, StatusRecord& record);

// The open record, -1 when it could not be opened; closed by terminate.
extern std::atomic<int32_t> status_record_fd;
// The latest snapshot; the main thread alone reads and writes it.
extern StatusRecord status_record;

// Start-up: opens the record read-only, never waiting (a pipe-like provider
// with no snapshot to give leaves the record as a missing one reads), and
// takes the first snapshot,
// reporting "SerGate share mem open" / "SerGate share mem read" on failure.
void open_status_record();
// Before each AT command segment: a fresh snapshot when the record is open;
// a failed read keeps the old one and is reported.
void refresh_status_record();
