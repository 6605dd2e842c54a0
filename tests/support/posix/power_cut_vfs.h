// A power cut for SQLite databases, as the disk would see it.
//
// PowerCutVfs registers itself as SQLite's default file layer for its lifetime (so code that
// opens its databases in the usual way goes through it) and forwards everything to the layer that
// was the default. It remembers, for every file SQLite opened through it, the bytes as they stood
// at that file's last sync: what a disk keeps when the power goes. Cut() then plays the power cut:
// from that moment nothing more reaches the disk (writes, syncs, truncations and deletions are
// dropped, as they would be by a machine that is off), so the caller can close its connections
// without their clean-up saving anything; Restore() puts every file back to its last synced bytes
// (a file never synced is gone), removes the shared-memory index files (memory, lost with the
// power) and lets writes through again, so the databases can be opened as after a reboot.
//
// One instance at a time; not for use while other threads open databases.
#pragma once

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace wyn::test {

class PowerCutVfs {
 public:
  PowerCutVfs();
  ~PowerCutVfs();
  PowerCutVfs(const PowerCutVfs&) = delete;
  PowerCutVfs& operator=(const PowerCutVfs&) = delete;

  void Cut();
  void Restore();

  // How many syncs reached the disk since the last Reset: the cost of durability.
  int Syncs() const;
  void ResetSyncs();

  // For the file layer's callbacks.
  struct State;

 private:
  sqlite3_vfs vfs_{};
  State* state_;
};

}  // namespace wyn::test
