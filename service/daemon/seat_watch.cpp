/*
 * Asks systemd-logind which users have the active session on each seat, and returns the answer as
 * a fresh snapshot on each call. The object holds no state.
 */
#include "seat_watch.h"

#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>

#include <cstdlib>

namespace wyn::service {

namespace {

class LogindSeats : public SeatWatch {
 public:
  SeatState Now() const override {
    SeatState state;
    // sd_booted() alone is not enough: logind may be absent from a systemd container.
    char** seats = nullptr;
    const int count = sd_booted() > 0 ? sd_get_seats(&seats) : -1;
    // Not booted with systemd, or logind not answering: the default state says there is no seat
    // manager and no users.
    if (count < 0) {
      return state;
    }
    state.seatManager = true;
    for (int i = 0; i < count; ++i) {
      uid_t uid = 0;
      // A seat without an active session fails here and adds no user, but its name is still freed
      // below.
      if (sd_seat_get_active(seats[i], nullptr, &uid) >= 0) {
        state.activeUsers.push_back(static_cast<std::uint32_t>(uid));
      }
      std::free(seats[i]);
    }
    std::free(seats);
    return state;
  }
};

}  // namespace

std::unique_ptr<SeatWatch> LoginSeats() {
  return std::make_unique<LogindSeats>();
}

}  // namespace wyn::service
