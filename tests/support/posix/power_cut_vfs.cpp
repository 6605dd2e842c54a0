/*
 * Wraps SQLite's default file layer and registers itself as the new default, so that tests can cut
 * the power under a database. Calls go through to the real layer, and each successful sync records
 * the file's whole content. After Cut(), writes, truncations, syncs and deletions report success
 * but do nothing. Restore() then puts the recorded content back on the disk and turns the power on
 * again. Connections from before the cut should be closed before Restore(), since their writes
 * would reach the files again after it.
 */
#include "power_cut_vfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace wyn::test {

// One State is shared by the layer and every file opened through it, so it must outlive them all.
struct PowerCutVfs::State {
  sqlite3_vfs* real = nullptr;
  // Guards everything below it. `real` is set once in the constructor and read without the lock.
  std::mutex mutex;
  bool cut = false;
  // Counts only syncs that succeeded on followed files while the power was on.
  int syncs = 0;
  // Each file's bytes at its last sync; nullopt: not on the disk.
  std::map<std::string, std::optional<std::string>> durable;
  std::map<std::string, bool> databases;  // main database files, whose -shm goes with the power
};

namespace {

using State = PowerCutVfs::State;

std::optional<std::string> ReadAll(const std::string& path) {
  // A file that cannot be opened gives nullopt, an empty one gives an empty string. Restore()
  // depends on the difference: it deletes the first and writes the second back empty.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// One open file: ours, with the real layer's file right behind it. SQLite places files at
// 8-byte boundaries, so neither may ask for more.
struct alignas(8) File {
  // Must stay the first member: SQLite hands back a sqlite3_file pointer, and Of() casts it to the
  // whole File.
  sqlite3_file base;
  State* state;
  std::string* path;  // null for files SQLite names itself (temporary ones): not followed
  // `this + 1` is the first byte after this struct. The room for the real file is there because
  // the constructor adds its size to szOsFile.
  sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* Of(sqlite3_file* file) {
  return reinterpret_cast<File*>(file);
}

bool IsCut(File* f) {
  std::lock_guard lock(f->state->mutex);
  return f->state->cut;
}

int Close(sqlite3_file* file) {
  File* f = Of(file);
  const int rc =
      f->Real()->pMethods != nullptr ? f->Real()->pMethods->xClose(f->Real()) : SQLITE_OK;
  // SQLite releases the File's memory without running a destructor, so the string made in Open is
  // freed here.
  delete f->path;
  f->path = nullptr;
  return rc;
}
int Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  // Reads still go through after a cut and show the file as it then stood, without the writes
  // dropped since.
  return Of(file)->Real()->pMethods->xRead(Of(file)->Real(), data, amount, offset);
}
int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  File* f = Of(file);
  return IsCut(f) ? SQLITE_OK : f->Real()->pMethods->xWrite(f->Real(), data, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  File* f = Of(file);
  return IsCut(f) ? SQLITE_OK : f->Real()->pMethods->xTruncate(f->Real(), size);
}
int Sync(sqlite3_file* file, int flags) {
  File* f = Of(file);
  if (IsCut(f)) {
    return SQLITE_OK;
  }
  const int rc = f->Real()->pMethods->xSync(f->Real(), flags);
  if (rc == SQLITE_OK && f->path != nullptr) {
    std::lock_guard lock(f->state->mutex);
    // Recorded only after the real sync succeeded. With A written and synced, then B written and
    // the power cut, the record still holds A, and Restore() brings back A alone.
    f->state->durable[*f->path] = ReadAll(*f->path);
    ++f->state->syncs;
  }
  return rc;
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return Of(file)->Real()->pMethods->xFileSize(Of(file)->Real(), size);
}
int Lock(sqlite3_file* file, int level) {
  return Of(file)->Real()->pMethods->xLock(Of(file)->Real(), level);
}
int Unlock(sqlite3_file* file, int level) {
  return Of(file)->Real()->pMethods->xUnlock(Of(file)->Real(), level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
  return Of(file)->Real()->pMethods->xCheckReservedLock(Of(file)->Real(), out);
}
int FileControl(sqlite3_file* file, int op, void* arg) {
  return Of(file)->Real()->pMethods->xFileControl(Of(file)->Real(), op, arg);
}
int SectorSize(sqlite3_file* file) {
  return Of(file)->Real()->pMethods->xSectorSize(Of(file)->Real());
}
int DeviceCharacteristics(sqlite3_file* file) {
  return Of(file)->Real()->pMethods->xDeviceCharacteristics(Of(file)->Real());
}
int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return Of(file)->Real()->pMethods->xShmMap(Of(file)->Real(), page, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return Of(file)->Real()->pMethods->xShmLock(Of(file)->Real(), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) {
  Of(file)->Real()->pMethods->xShmBarrier(Of(file)->Real());
}
int ShmUnmap(sqlite3_file* file, int deleteFlag) {
  // The index is memory: with the power off it is not deleted, it is simply gone.
  return Of(file)->Real()->pMethods->xShmUnmap(Of(file)->Real(), IsCut(Of(file)) ? 0 : deleteFlag);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return Of(file)->Real()->pMethods->xFetch(Of(file)->Real(), offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return Of(file)->Real()->pMethods->xUnfetch(Of(file)->Real(), offset, page);
}

// Version 3 adds Fetch and Unfetch to the shared-memory methods of version 2. The wrappers forward
// without checking, so the real layer's files must offer all of these too.
const sqlite3_io_methods kMethods = {3,
                                     Close,
                                     Read,
                                     Write,
                                     Truncate,
                                     Sync,
                                     FileSize,
                                     Lock,
                                     Unlock,
                                     CheckReservedLock,
                                     FileControl,
                                     SectorSize,
                                     DeviceCharacteristics,
                                     ShmMap,
                                     ShmLock,
                                     ShmBarrier,
                                     ShmUnmap,
                                     Fetch,
                                     Unfetch};

State* StateOf(sqlite3_vfs* vfs) {
  return static_cast<State*>(vfs->pAppData);
}

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  State* state = StateOf(vfs);
  File* f = Of(file);
  // SQLite calls xClose even after a failed open if pMethods is set. It stays null until the real
  // open has succeeded, so a failure leaves nothing to close.
  f->base.pMethods = nullptr;
  f->state = state;
  f->path = nullptr;
  const int rc = state->real->xOpen(state->real, name, f->Real(), flags, outFlags);
  if (rc != SQLITE_OK) {
    return rc;
  }
  // The files a database is recovered from: the database itself, its write-ahead log and its
  // rollback journal. Others pass through without being recorded.
  constexpr int kFollowed = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL;
  if (name != nullptr && (flags & kFollowed) != 0) {
    f->path = new std::string(name);
    std::lock_guard lock(state->mutex);
    // What was on the disk before this layer saw the file counts as synced.
    if (!state->durable.contains(*f->path)) {
      // Done only the first time a path is seen. A file reopened after unsynced writes keeps the
      // record of its last sync. One that the open has just created is recorded as present and
      // empty.
      state->durable[*f->path] = ReadAll(*f->path);
    }
    if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
      state->databases[*f->path] = true;
    }
  }
  f->base.pMethods = &kMethods;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  State* state = StateOf(vfs);
  {
    // The lock is held only for this check and taken again after the real deletion, so no file
    // work runs under it.
    std::lock_guard lock(state->mutex);
    if (state->cut) {
      return SQLITE_OK;
    }
  }
  const int rc = state->real->xDelete(state->real, name, syncDir);
  if (rc == SQLITE_OK) {
    std::lock_guard lock(state->mutex);
    if (state->durable.contains(name)) {
      // A deletion counts as having reached the disk at once, whatever syncDir says, so Restore()
      // will remove the file and not bring it back.
      state->durable[name] = std::nullopt;
    }
  }
  return rc;
}

int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  // The real layer is passed as the first argument, here and in the calls below, because it looks
  // up its own data through that pointer.
  return StateOf(vfs)->real->xAccess(StateOf(vfs)->real, name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return StateOf(vfs)->real->xFullPathname(StateOf(vfs)->real, name, size, out);
}
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
  return StateOf(vfs)->real->xRandomness(StateOf(vfs)->real, size, out);
}
int Sleep(sqlite3_vfs* vfs, int micros) {
  return StateOf(vfs)->real->xSleep(StateOf(vfs)->real, micros);
}
int CurrentTime(sqlite3_vfs* vfs, double* out) {
  return StateOf(vfs)->real->xCurrentTime(StateOf(vfs)->real, out);
}
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return StateOf(vfs)->real->xGetLastError(StateOf(vfs)->real, size, out);
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return StateOf(vfs)->real->xCurrentTimeInt64(StateOf(vfs)->real, out);
}

}  // namespace

PowerCutVfs::PowerCutVfs() : state_(new State) {
  state_->real = sqlite3_vfs_find(nullptr);
  // Version 2 is the first with xCurrentTimeInt64, which this layer forwards. The state is deleted
  // by hand because the destructor does not run when a constructor throws.
  if (state_->real == nullptr || state_->real->iVersion < 2) {
    delete state_;
    throw std::runtime_error("no default SQLite file layer to wrap");
  }
  vfs_.iVersion = 2;
  // SQLite allocates this many bytes for each open file: ours first, then the real layer's. With
  // 8-byte pointers, File takes 24 bytes and the real file begins at offset 24.
  vfs_.szOsFile = static_cast<int>(sizeof(File)) + state_->real->szOsFile;
  vfs_.mxPathname = state_->real->mxPathname;
  vfs_.zName = "wyn-power-cut";
  vfs_.pAppData = state_;
  vfs_.xOpen = Open;
  vfs_.xDelete = Delete;
  vfs_.xAccess = Access;
  vfs_.xFullPathname = FullPathname;
  vfs_.xRandomness = Randomness;
  vfs_.xSleep = Sleep;
  vfs_.xCurrentTime = CurrentTime;
  vfs_.xGetLastError = GetLastError;
  vfs_.xCurrentTimeInt64 = CurrentTimeInt64;
  // The 1 makes this the default layer, so connections that name no layer use it. The real one had
  // to be looked up before this.
  sqlite3_vfs_register(&vfs_, 1);
}

PowerCutVfs::~PowerCutVfs() {
  sqlite3_vfs_unregister(&vfs_);
  delete state_;
}

// Only sets the flag. The files keep their unsynced bytes until Restore() replaces them.
void PowerCutVfs::Cut() {
  std::lock_guard lock(state_->mutex);
  state_->cut = true;
}

void PowerCutVfs::Restore() {
  std::lock_guard lock(state_->mutex);
  for (const auto& [path, bytes] : state_->durable) {
    if (!bytes) {
      ::unlink(path.c_str());
      continue;
    }
    // Truncating matters when a file grew after its last sync: one synced at 4096 bytes and since
    // grown to 8192 goes back to 4096.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    if (!out) {
      throw std::runtime_error("cannot put back " + path);
    }
  }
  // A leftover -shm index could describe log frames that were just taken away. SQLite builds a new
  // one from the log when it is missing.
  for (const auto& [path, ignored] : state_->databases) {
    ::unlink((path + "-shm").c_str());
  }
  // The records are kept, and they now match the files, so another cut can follow.
  state_->cut = false;
}

int PowerCutVfs::Syncs() const {
  std::lock_guard lock(state_->mutex);
  return state_->syncs;
}

void PowerCutVfs::ResetSyncs() {
  std::lock_guard lock(state_->mutex);
  // Restarts the count alone. What is recorded as synced stays as it is.
  state_->syncs = 0;
}

}  // namespace wyn::test
