// Writes the fuzz targets' seed corpora: make_corpus <folder> fills <folder>/<target>/ with a
// handful of meaningful inputs each, made with the project's own encoders (wire messages, raw
// samples, registry store) so that the seeds stay valid as those formats evolve. The checked-in
// fuzz/corpus/ is this program's output (scripts/fuzz.sh --seeds regenerates it).
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "identity.h"
#include "sample_record.h"
#include "template_export.h"
#include "wbio_protocol.h"
#include "wyn/engine/engine.h"
#include "wyn/platform.h"

namespace fs = std::filesystem;
using namespace wyn::service;
using Bytes = std::vector<std::uint8_t>;
using namespace std::literals;

namespace {

// Set once by main before the first Seed call. Until then it is empty, and a seed would land
// relative to the current directory.
fs::path outputRoot;

// Writes one input as outputRoot/target/name, making the folder on demand and replacing a file of
// the same name. A name used twice under one target therefore leaves only the later seed.
void Seed(const char* target, const char* name, const Bytes& bytes) {
  const fs::path folder = outputRoot / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // One test covers both a failed open and a failed write, since a stream that did not open stays
  // in the failed state through write().
  if (!out) {
    std::fprintf(stderr, "make_corpus: cannot write %s/%s\n", target, name);
    std::exit(1);
  }
}

// Takes the length from the view. A plain literal with a NUL inside is cut at that NUL on
// conversion, so such a seed needs the sv suffix, as "entry-quoted" has.
Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Low byte first, with no byte-order mark and no terminator: U+6307 becomes 07 63. Callers that
// want a terminating NUL add Bytes{0, 0} themselves.
Bytes Utf16(std::u16string_view text) {
  Bytes out;
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

// Goes through the wire Writer, so the number has the byte order of the messages. The registry
// seeds use it too, for the value type and for DWORD data.
Bytes U32(std::uint32_t v) {
  Writer w;
  w.U32(v);
  return w.Take();
}

// The type of the message picks the Encode overload, so a seed follows any change to that encoder
// without an edit here.
template <class Message>
Bytes Payload(const Message& message) {
  Writer w;
  Encode(w, message);
  return w.Take();
}

// A whole frame around the payload. The default id suits a seed of one frame; seeds that join
// several frames pass 1, 2, 3 so that the ids differ.
Bytes Request(Op op, const Bytes& payload, std::uint32_t id = 1) {
  return EncodeFrame(static_cast<std::uint16_t>(op), id, payload);
}

// As Request, with kReplyBit set in the operation code. The inner cast takes the number out of the
// enumeration; the outer one narrows the int that the | yields.
Bytes Reply(Op op, const Bytes& payload, std::uint32_t id = 1) {
  return EncodeFrame(static_cast<std::uint16_t>(static_cast<std::uint16_t>(op) | kReplyBit), id,
                     payload);
}

// The same GUID that the text, ini and registry seeds spell out as
// 3478E3EF-0A0E-40C5-9179-F95144C47CE1; change them together.
constexpr WINBIO_GUID kDatabase = {
    0x3478E3EF, 0x0A0E, 0x40C5, {0x91, 0x79, 0xF9, 0x51, 0x44, 0xC4, 0x7C, 0xE1}};

// S-1-22-1-1000, a POSIX user as the service names it.
WINBIO_IDENTITY SidIdentity() {
  return wyn::UserSidIdentity(1000);
}

// Only the first Size bytes of the fixed Data array belong to the SID, so the rest of the array is
// left out.
Bytes UserSid() {
  const WINBIO_IDENTITY identity = SidIdentity();
  return Bytes(identity.Value.AccountSid.Data,
               identity.Value.AccountSid.Data + identity.Value.AccountSid.Size);
}

// A pattern computed from the position alone, row by row, so each run gives the same pixels. At
// x=7, y=0 the sum is 259, which the mask wraps to 3.
GreyImage Image(std::uint32_t width, std::uint32_t height) {
  GreyImage image{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      image.pixels.push_back(static_cast<std::uint8_t>((x * 37 + y * 11) & 0xFF));
    }
  }
  return image;
}

// A raw sample with its creation date fixed, so that the seeds do not change on every run.
Bytes Sample(const GreyImage& image) {
  Bytes sample = BuildSample(image, WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW);
  WINBIO_BIR_HEADER header{};
  // The header lies directly behind the WINBIO_BIR. It is copied out, changed and copied back
  // rather than accessed through a cast pointer, because a place inside a byte vector need not be
  // aligned for it.
  std::memcpy(&header, sample.data() + sizeof(WINBIO_BIR), sizeof header);
  header.CreationDate = 133000000000000000LL;
  std::memcpy(sample.data() + sizeof(WINBIO_BIR), &header, sizeof header);
  return sample;
}

// Each seed is one complete request frame, or several in a row. The second argument is only the
// file name; the operation code inside the frame says what the message is.
void RequestSeeds() {
  const char* t = "message_fuzz";
  Seed(t, "ping", Request(Op::kPing, {}));
  OpenSessionRequest system;
  system.factor = WINBIO_TYPE_FINGERPRINT;
  system.pool = WINBIO_POOL_SYSTEM;
  system.database = DatabaseRef::kDefault;
  Seed(t, "open-system-pool", Request(Op::kOpenSession, Payload(system)));
  // Starts as a copy, so the factor is inherited from the system-pool request and only the fields
  // that differ are set.
  OpenSessionRequest pool = system;
  pool.pool = WINBIO_POOL_PRIVATE;
  pool.flags = WINBIO_FLAG_RAW;
  pool.units = {1, 2};
  pool.database = DatabaseRef::kGuid;
  pool.databaseId = kDatabase;
  Seed(t, "open-private-pool", Request(Op::kOpenSession, Payload(pool)));
  Seed(t, "cancel", Request(Op::kCancel, Payload(CancelRequest{7, {1, 2, 3, 4, 5, 6, 7, 8}})));
  Seed(t, "verify", Request(Op::kVerify, Payload(VerifyRequest{SidIdentity(), 2})));
  Seed(t, "enroll-begin", Request(Op::kEnrollBegin, Payload(EnrollBeginRequest{2, 1})));
  Seed(t, "enum-enrollments",
       Request(Op::kEnumEnrollments, Payload(EnumEnrollmentsRequest{1, SidIdentity()})));
  Seed(t, "capture-sample",
       Request(Op::kCaptureSample,
               Payload(CaptureSampleRequest{WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW})));
  Seed(t, "delete-template",
       Request(Op::kDeleteTemplate, Payload(DeleteTemplateRequest{1, SidIdentity(), 2})));
  GetPropertyRequest property{
      WINBIO_PROPERTY_TYPE_UNIT, WINBIO_PROPERTY_SAMPLE_HINT, 1, true, SidIdentity(), 2};
  Seed(t, "get-property", Request(Op::kGetProperty, Payload(property)));
  Seed(t, "set-property", Request(Op::kSetProperty, Payload(SetPropertyRequest{property, {1, 0}})));
  ControlUnitRequest control{1, 1, 0x10, false, {0xAA, 0xBB, 0xCC}, 64};
  Seed(t, "control-unit", Request(Op::kControlUnit, Payload(control)));
  Seed(t, "register-monitor",
       Request(Op::kRegisterMonitor, Payload(RegisterMonitorRequest{7, {9, 9, 9}, 0xFFFF})));
  TouchRequest touch;
  touch.unitId = 1;
  touch.fingerKey = "right-index";
  touch.image = Image(4, 3);
  touch.wait = true;
  Seed(t, "touch-with-image", Request(Op::kTouch, Payload(touch)));
  TouchRequest bad;
  bad.unitId = 2;
  bad.bad = true;
  bad.rejectDetail = 3;
  Seed(t, "touch-bad", Request(Op::kTouch, Payload(bad)));
  // This payload is a bare number and has no message struct, so it is built without Payload. The
  // two seeds after it use a Writer directly for the same reason.
  Seed(t, "lock-unit", Request(Op::kLockUnit, U32(2)));
  Writer selector;
  selector.U64(0x0123456789ABCDEFull);
  Seed(t, "enroll-select", Request(Op::kEnrollSelect, selector.Take()));
  Writer identity;
  identity.Struct(SidIdentity());
  Seed(t, "enrolled-factors", Request(Op::kEnrolledFactors, identity.Take()));
  // Three frames back to back in one input, with a session opened, used and closed in that order,
  // so that later frames meet the state left by earlier ones.
  Seed(t, "open-then-identify",
       Cat({Request(Op::kOpenSession, Payload(system), 1), Request(Op::kIdentify, {}, 2),
            Request(Op::kCloseSession, {}, 3)}));
}

void ReplySeeds() {
  const char* t = "reply_fuzz";
  OperationReply identified;
  identified.unitId = 1;
  identified.identity = SidIdentity();
  identified.subFactor = 2;
  Seed(t, "identify", Reply(Op::kIdentify, Payload(identified)));
  OperationReply sample;
  sample.unitId = 1;
  sample.bytes = Sample(Image(6, 5));
  Seed(t, "capture-sample", Reply(Op::kCaptureSample, Payload(sample)));
  Seed(t, "failure", Reply(Op::kVerify, Payload(Failure(WINBIO_E_NO_MATCH))));
  Seed(t, "open-session", Reply(Op::kOpenSession, Payload(OpenSessionReply{7, {1, 2, 3}})));
  EventMessage event;
  event.event.Type = 1;  // an unclaimed touch
  event.event.Parameters.Unclaimed = {2, 0};
  // Framed directly with id 0, where Reply would default to 1; the reply bit is set here by hand.
  Seed(t, "event",
       EncodeFrame(static_cast<std::uint16_t>(Op::kEvent) | kReplyBit, 0, Payload(event)));
  Seed(t, "ping", Reply(Op::kPing, Payload(PingReply{S_OK, 4242, 2, 1})));
  WINBIO_UNIT_SCHEMA unit{};
  unit.UnitId = 1;
  unit.PoolType = WINBIO_POOL_SYSTEM;
  unit.BiometricFactor = WINBIO_TYPE_FINGERPRINT;
  wyn::TextToWinBioString(unit.DeviceInstanceId, u"ROOT\\WBIOVIRTUAL\\0000");
  // Copied after the shared fields are filled in, so the two records differ only in UnitId.
  WINBIO_UNIT_SCHEMA second = unit;
  second.UnitId = 2;
  Seed(t, "units", Reply(Op::kEnumBiometricUnits, EncodeRecords(S_OK, std::vector{unit, second})));
  WINBIO_STORAGE_SCHEMA database{};
  database.BiometricFactor = WINBIO_TYPE_FINGERPRINT;
  database.DatabaseId = kDatabase;
  database.Attributes = WINBIO_DATABASE_TYPE_FILE;
  wyn::TextToWinBioString(database.FilePath, u"C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE\\pool.DAT");
  Seed(t, "databases", Reply(Op::kEnumDatabases, EncodeRecords(S_OK, std::vector{database})));
  WINBIO_BSP_SCHEMA provider{};
  provider.BiometricFactor = WINBIO_TYPE_FINGERPRINT;
  wyn::TextToWinBioString(provider.Description, u"Virtual sensor");
  Seed(t, "providers",
       Reply(Op::kEnumServiceProviders, EncodeRecords(S_OK, std::vector{provider})));
  Seed(t, "ping-then-identify",
       Cat({Reply(Op::kPing, Payload(PingReply{S_OK, 1, 1, 1}), 1),
            Reply(Op::kIdentify, Payload(identified), 2)}));
}

// Each seed starts with one letter (G, g, S, s, U or u) ahead of its data. In "sS-1-5-21-..." the
// first s is that letter and the SID text starts at the second.
void TextSeeds() {
  const char* t = "text_fuzz";
  Seed(t, "guid-text", Cat({Text("G"), Utf16(u"{3478E3EF-0A0E-40C5-9179-F95144C47CE1}")}));
  Seed(t, "guid-text-lower", Cat({Text("G"), Utf16(u"{3478e3ef-0a0e-40c5-9179-f95144c47ce1}")}));
  Seed(t, "guid-text-bare", Cat({Text("G"), Utf16(u"3478E3EF-0A0E-40C5-9179-F95144C47CE1")}));
  Bytes guid(16);
  // The struct's bytes as they lie in memory, so the integer fields are in host order: on a
  // little-endian machine the seed's GUID starts EF E3 78 34.
  std::memcpy(guid.data(), &kDatabase, 16);
  Seed(t, "guid-binary", Cat({Text("g"), guid}));
  Seed(t, "sid-user", Cat({Text("S"), UserSid()}));
  // The binary form of S-1-5-18: revision 1, one sub-authority, the authority 5 in six bytes with
  // the highest first, then 18 in four bytes with the lowest first.
  Seed(t, "sid-local-system", Cat({Text("S"), Bytes{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}}));
  // The authority 0x123456789ABC does not fit in 32 bits, the case where SID text uses
  // hexadecimal; "sid-text-hex-authority" below is the same SID as text.
  Seed(t, "sid-wide-authority",
       Cat({Text("S"), Bytes{1, 1, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 7, 0, 0, 0}}));
  // The count byte announces three sub-authorities, which takes 8 + 3 * 4 = 20 bytes, but only 12
  // are present.
  Seed(t, "sid-short", Cat({Text("S"), Bytes{1, 3, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0}}));
  Seed(t, "sid-text-domain", Text("sS-1-5-21-1004336348-1177238915-682003330-512"));
  Seed(t, "sid-text-hex-authority", Text("ss-1-0x123456789ABC-7"));
  Seed(t, "utf16-mixed", Cat({Text("U"), Utf16(u"Wynetic \u00E9 \u6307\u7D0B \U0001F600")}));
  // The literal is split because a hex escape takes every hex digit that follows: in one piece,
  // the b would become part of \xD800. With b between them, the high and the low surrogate cannot
  // form a pair.
  Seed(t, "utf16-lone-surrogate",
       Cat({Text("U"), Utf16(u"a\xD800"
                             u"b\xDC00")}));
  // One character each of two, three and four bytes.
  Seed(t, "utf8-valid", Text("u\xC3\xA9\xE6\x8C\x87\xF0\x9F\x98\x80"));
  // Four kinds of bad UTF-8 in a row: an overlong slash (C0 AF), an encoded surrogate (ED A0 80),
  // a value above U+10FFFF (F4 90 80 80) and a three-byte sequence cut after two bytes.
  Seed(t, "utf8-invalid", Text("u\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xE2\x82"));
}

// Names separated by newlines, chosen around the limits of a signed 32-bit integer and the
// spellings a number parser may treat differently: signs, leading zeros, and digits followed by a
// letter.
void ConfigurationNameSeeds() {
  const char* t = "config_name_fuzz";
  Seed(t, "sequence", Text("0\n1\n2"));
  Seed(t, "signs", Text("+1\n-1\n3"));
  Seed(t, "greatest", Text("2147483647"));
  Seed(t, "least-and-five", Text("-2147483648\n5"));
  Seed(t, "word-first", Text("abc\n7"));
  Seed(t, "leading-zeros", Text("007\n10"));
  Seed(t, "word-between", Text("1\n1a\n9"));
  // One above the greatest signed 32-bit value, then 2^32, which would turn into 0 if cut to 32
  // bits.
  Seed(t, "too-large", Text("2147483648\n4294967296"));
}

// Seeds in the two layouts ini_fuzz reads: F, section, key, then a whole file; or R, a flags byte,
// section, key and value for an entry the target writes itself.
void IniSeeds() {
  const char* t = "ini_fuzz";
  Seed(t, "settings-utf8-bom",
       Text("FSTORAGE\nDatabaseId\n\xEF\xBB\xBF; wynFingerPrint\r\n[STORAGE]\r\n"
            "DatabaseId={3478E3EF-0A0E-40C5-9179-F95144C47CE1}\r\n"));
  // The query lines stay narrow while the file part, from the FF FE mark on, is UTF-16. The query
  // differs in case from the file, and another section holds the same key first.
  Seed(t, "settings-utf16",
       Cat({Text("Fstorage\ndatabaseid\n\xFF\xFE"),
            Utf16(u"[Other]\nDatabaseId=no\n[ Storage ]\n  DatabaseId = \"{3478E3EF}\"  \n")}));
  // Lines end in a lone CR. The quoted value has blanks at both ends, and the section appears a
  // second time with the same key.
  Seed(t, "settings-cr-quotes",
       Text("FS\nK\n[S]\rK2=x\r k = ' spaced value ' \r[S]\rK=second section ignored\r"));
  Seed(t, "settings-no-section", Text("FS\nK\nK=before any section\n[T]\nK=other"));
  // Flags 4 ask for a bare value in UTF-8 with LF. The value has no outer blanks or quotes, so
  // OneEntry does write it without quotes.
  Seed(t, "entry-utf8", Text("R\x04STORAGE\nDatabaseId\n{3478E3EF-0A0E-40C5-9179-F95144C47CE1}"));
  // Flags 3 (1 + 2) give UTF-16 and CR LF. Bit 4 is clear, so the value is written in quotes,
  // which keep its outer blanks.
  Seed(t, "entry-utf16-crlf", Text("R\x03Section name\nKey\n  blanks kept inside quotes  "));
  // Flags 0 are a NUL byte, so the sv suffix is needed: without it the seed would be the single
  // byte R, which ini_fuzz drops as too short.
  Seed(t, "entry-quoted", Text("R\x00S\nK\n'already quoted'"sv));
}

// Two kinds of seed: V with a name line, a type and raw data, and S with the bytes of a store
// file. The store is built for real under scratch, which must be an existing folder that the
// caller removes afterwards.
void RegistrySeeds(const fs::path& scratch) {
  const char* t = "registry_fuzz";
  Seed(t, "dword", Cat({Text("VStart\n"), U32(wyn::platform::kRegDword), U32(3)}));
  Seed(t, "string",
       Cat({Text("VFilePath\n"), U32(wyn::platform::kRegSz),
            Utf16(u"C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE\\pool.DAT"), Bytes{0, 0}}));
  Seed(t, "expand-string",
       Cat({Text("VPath\n"), U32(wyn::platform::kRegExpandSz), Utf16(u"%SystemRoot%\\x"),
            Bytes{0, 0}}));
  Seed(t, "binary", Cat({Text("VBlob\n"), U32(wyn::platform::kRegBinary), Bytes{0, 1, 2, 0xFF}}));
  // Two bytes where a DWORD has four; the next seed likewise has three bytes, which is no whole
  // number of UTF-16 units.
  Seed(t, "dword-short", Cat({Text("VShort\n"), U32(wyn::platform::kRegDword), Bytes{1, 2}}));
  Seed(t, "string-odd-no-nul",
       Cat({Text("VOdd\n"), U32(wyn::platform::kRegSz), Bytes{'a', 0, 'b'}}));
  // The suffix keeps the embedded NULs: five units, ten bytes. Without it only the a would remain.
  Seed(t, "multi-string-type", Cat({Text("VMulti\n"), U32(7), Utf16(u"a\0b\0\0"sv)}));
  Seed(t, "empty-name", Cat({Text("V\n"), U32(wyn::platform::kRegSz), Bytes{}}));

  // A store as the service and the library leave it: a database and a sensor configuration.
  ::setenv("WYNBIO_ROOT", scratch.c_str(), 1);
  // WYNBIO_ROOT has to be set before this call, so that the store is made in the scratch folder
  // and not under whatever root the environment named.
  if (!wyn::platform::CreateMachineStore()) {
    std::fprintf(stderr, "make_corpus: cannot create a store in %s\n", scratch.c_str());
    std::exit(1);
  }
  {
    // The inner block destroys this object before SQLite opens the same file below; leaving WAL
    // mode needs the database to itself.
    wyn::platform::Registry registry;
    registry.OpenKey(
        u"\\SYSTEM\\CurrentControlSet\\Services\\WbioSrvc\\Databases\\"
        u"{3478E3EF-0A0E-40C5-9179-F95144C47CE1}",
        true);
    registry.WriteInteger(u"Attributes", 1);
    registry.WriteString(u"FilePath", u"C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE\\pool.DAT");
    registry.WriteExpandString(u"ConnectionString", u"");
    registry.OpenKey(
        u"\\System\\CurrentControlSet\\Enum\\ROOT\\WBIOVIRTUAL\\0000\\Device Parameters\\WinBio\\"
        u"Configurations\\0",
        true);
    // Written without braces, unlike the key name of the database above.
    registry.WriteString(u"DatabaseId", u"3478E3EF-0A0E-40C5-9179-F95144C47CE1");
    registry.WriteInteger(u"SensorMode", 1);
    const std::uint8_t blob[] = {1, 2, 3, 4};
    registry.WriteBinaryData(u"Blob", blob, sizeof blob);
  }
  // The write-ahead log folded into the file, so that the file alone is the whole store.
  const std::string file = (scratch / "registry.db").string();
  sqlite3* db = nullptr;
  // The order matters: the checkpoint first moves the log's pages into the database file, then the
  // journal mode change takes the file out of WAL mode, so it can be opened without its side
  // files.
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "make_corpus: cannot fold the store's log: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  sqlite3_close(db);
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const Bytes store((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Seed(t, "store-file", Cat({Text("S"), store}));
  Bytes torn = store;
  // Keeps the first half, so the start of the file is intact while later pages are gone.
  torn.resize(store.size() / 2);
  Seed(t, "store-file-torn", Cat({Text("S"), torn}));
}

void SampleSeeds() {
  const char* t = "sample_fuzz";
  // The 8 and 6 in the lead bytes must match the size given to Image, which supplies 8 * 6 = 48
  // pixels.
  Seed(t, "image-8x6",
       Cat({Bytes{'I', 8, 6, WINBIO_PURPOSE_IDENTIFY, WINBIO_DATA_FLAG_RAW}, Image(8, 6).pixels}));
  Seed(t, "image-empty", Bytes{'I', 0, 0, 0, 0});
  const Bytes sample = Sample(Image(6, 5));
  Seed(t, "raw-sample", Cat({Text("B"), sample}));
  Seed(t, "raw-sample-truncated", Cat({Text("B"), Bytes(sample.begin(), sample.end() - 7)}));
  Bytes far = sample;
  WINBIO_BIR bir{};
  std::memcpy(&bir, far.data(), sizeof bir);
  // So close to 2^32 that adding a size of 16 or more in 32 bits wraps to a small number:
  // 0xFFFFFFF0 + 0x10 is 0. A bounds check on the plain sum would miss it.
  bir.StandardDataBlock.Offset = 0xFFFFFFF0u;  // a view past the end
  std::memcpy(far.data(), &bir, sizeof bir);
  Seed(t, "raw-sample-offset-past-end", Cat({Text("B"), far}));
  Seed(t, "raw-bir-only",
       Cat({Text("B"), Bytes(sample.begin(), sample.begin() + sizeof(WINBIO_BIR))}));
}

// Templates of the shapes the engine writes: one impression, several, none of its minutiae, the
// most minutiae; and records damaged in the ways the decoders name.
wyn::engine::FingerTemplate Template(std::size_t impressions, std::size_t minutiae) {
  // All values come from the indices, so the seeds are repeatable. The remainders keep positions
  // inside 448 by 478: for i=1, k=2 they are 85 and 113. The third value wraps at 256 (k=9 gives
  // 261, stored as 5), and the last stays within 0 to 100.
  wyn::engine::FingerTemplate t;
  t.finger = 2;
  for (std::size_t i = 0; i < impressions; ++i) {
    wyn::engine::Impression imp{448, 478, 197, 70, {}};
    for (std::size_t k = 0; k < minutiae; ++k) {
      imp.minutiae.push_back({static_cast<std::uint16_t>((k * 37 + i * 11) % 448),
                              static_cast<std::uint16_t>((k * 53 + i * 7) % 478),
                              static_cast<std::uint8_t>(k * 29), wyn::engine::MinutiaType(k % 3),
                              static_cast<std::uint8_t>(k % 101)});
    }
    t.impressions.push_back(std::move(imp));
  }
  return t;
}

void TemplateSeeds() {
  const char* own = "template_fuzz";
  const char* iso = "iso_record_fuzz";
  const struct {
    const char* name;
    std::size_t impressions, minutiae;
  } shapes[] = {{"one", 1, 30}, {"five", 5, 12}, {"no-minutiae", 2, 0}, {"most-minutiae", 1, 128}};
  // Each shape goes to both targets under the same name, once in the own format and once as an ISO
  // record.
  for (const auto& shape : shapes) {
    const auto t = Template(shape.impressions, shape.minutiae);
    Seed(own, shape.name, wyn::engine::EncodeTemplate(t));
    Seed(iso, shape.name, wyn::engine::ToIsoRecord(t));
  }
  Bytes record = wyn::engine::EncodeTemplate(Template(2, 4));
  Seed(own, "truncated", Bytes(record.begin(), record.end() - 5));
  // Flips one bit and leaves the length alone. The truncated seed above was copied before this, so
  // it carries only its own damage.
  record[30] ^= 1;
  Seed(own, "bad-checksum", record);
  Bytes view = wyn::engine::ToIsoRecord(Template(2, 4));
  // Extended data in the first view: 6 bytes, one block of type 1.
  const std::size_t extendedAt = 24 + 4 + 4 * 6;
  // extendedAt is 24 + 4 + 4 * 6 = 52: the record header, the view header and four minutiae of 6
  // bytes. The view's two-byte extended data length stands there, high byte first, so its low byte
  // is at 53.
  view[extendedAt + 1] = 6;
  // Inserted right behind the length field: type 1, then a block length of 6 that counts its own
  // four bytes of type and length, then two bytes of data.
  view.insert(view.begin() + extendedAt + 2, {0, 1, 0, 6, 0xAB, 0xCD});
  // The record's total length is a four-byte field ending at offset 11, high byte first. Setting
  // only the low byte is enough while the total is below 256: here 24 + 2 * 30 + 6 = 90. It has to
  // follow the insert, which changes the size.
  view[11] = static_cast<std::uint8_t>(view.size());
  Seed(iso, "extended-data", view);
  // Cut from the record with extended data, so the header still says 90 while 85 bytes remain.
  Seed(iso, "truncated", Bytes(view.begin(), view.end() - 5));
}

// Sealed export files (selector 0) and bare payloads (selector 1) for export_file_fuzz: a file of
// two templates, an empty one, one cut short, one altered, and payloads whole and cut.
void ExportSeeds() {
  using namespace wyn::service;
  const char* t = "export_file_fuzz";
  WINBIO_IDENTITY guid{};
  guid.Type = WINBIO_ID_TYPE_GUID;
  guid.Value.TemplateGuid.Data1 = 0x1234;
  const std::vector<ExportEntry> entries = {
      {guid, 2, 1000, wyn::engine::ToIsoRecord(Template(2, 12))},
      {wyn::UserSidIdentity(1000), 7, 1000, wyn::engine::ToIsoRecord(Template(1, 30))}};
  const ExportHeader header = NewExportHeader(FastKdfLimits());
  // Sealed with the fixed key that export_file_fuzz opens with; under another key that target
  // would get no further than the seal's check.
  const auto file = SealExport(header, wyn::fuzz::kFuzzExportKey, entries);
  Seed(t, "file", Cat({Bytes{0}, file}));
  Seed(t, "file-empty", Cat({Bytes{0}, SealExport(header, wyn::fuzz::kFuzzExportKey, {})}));
  Seed(t, "file-truncated", Cat({Bytes{0}, Bytes(file.begin(), file.end() - 9)}));
  Bytes altered = file;
  // Changes one bit in the third byte behind the header, so the header still reads well and the
  // damage is left for the seal's check to find.
  altered[kExportHeaderSize + 2] ^= 4;
  Seed(t, "file-altered", Cat({Bytes{0}, altered}));
  // The content before sealing. With selector 1 the target hands it straight to
  // DecodeExportPayload, so the cut payload below tests that decoder and not the seal.
  const auto payload = EncodeExportPayload(entries);
  Seed(t, "payload", Cat({Bytes{1}, payload}));
  Seed(t, "payload-truncated", Cat({Bytes{1}, Bytes(payload.begin(), payload.end() - 3)}));
}

}  // namespace

// Returns 2 for wrong usage and 1 when the scratch folder cannot be made; a failure inside a seed
// function ends the process there with status 1.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus <folder>\n");
    return 2;
  }
  outputRoot = argv[1];
  // Has to be a modifiable string: mkdtemp replaces the XXXXXX in place, and RegistrySeeds and the
  // final removal then use the resulting name.
  std::string scratch = (fs::temp_directory_path() / "wyn-corpus-XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  RequestSeeds();
  ReplySeeds();
  TextSeeds();
  ConfigurationNameSeeds();
  IniSeeds();
  RegistrySeeds(scratch);
  SampleSeeds();
  TemplateSeeds();
  ExportSeeds();
  fs::remove_all(scratch);
  return 0;
}
