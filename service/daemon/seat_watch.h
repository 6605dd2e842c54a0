// Who sits at the machine: the users of the seats' active sessions, from systemd-logind (through
// sd-login, which reads logind's state without a D-Bus round trip, so it may be asked on every
// scheduling decision). Where no seat manager runs (a server, a container) nobody is at a seat.
// The focus rule (access_policy.h) reads it; tests put a fixed seat in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace wyn::service {

struct SeatState {
  bool seatManager = false;                // logind runs
  std::vector<std::uint32_t> activeUsers;  // one per seat with an active session
};

class SeatWatch {
 public:
  virtual ~SeatWatch() = default;
  virtual SeatState Now() const = 0;
};

// The machine's seats as logind has them now.
std::unique_ptr<SeatWatch> LoginSeats();

// A seat that says what it is told (tests, and a service told not to look).
class FixedSeat : public SeatWatch {
 public:
  explicit FixedSeat(SeatState state = {}) : state_(std::move(state)) {}
  SeatState Now() const override { return state_; }
  void Set(SeatState state) { state_ = std::move(state); }

 private:
  SeatState state_;
};

}  // namespace wyn::service
