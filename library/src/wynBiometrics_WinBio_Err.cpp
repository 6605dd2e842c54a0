/*
 * Turns a framework or system error code into text for display. A code is first looked up by
 * binary search in a constant table of fixed English messages, and a code the table does not hold
 * falls back to the text the operating system gives for it. The table is checked for size and
 * order while compiling, because the search depends on its order. Both public functions hand back
 * strings of their own, so a caller holds no reference into the table.
 */
#include "wynBiometrics/wynBiometrics_WinBio_Err.h"

#include <algorithm>
#include <array>
#include <utility>

#include "wyn/platform.h"

namespace wyn {

namespace {

// One row of the table. Rows are compared by code alone, so the message plays no part in sorting
// or searching.
struct CatalogueEntry {
  // Unsigned, because HRESULT is a signed type: taken as signed, 0x80098001 would be negative and
  // sort before 0x00090001, while unsigned it sorts after it as the table has it.
  std::uint32_t code;
  // Points at a string literal, which lives as long as the program. Each row must have one, since
  // the look-up builds a string from it without testing for null.
  const char16_t* message;
};

// Sorted by code; the texts are the library's own and are used exactly as written.
constexpr CatalogueEntry kCatalogue[] = {
    {0x00090001u, u"Another sample is needed for the current enrollment template."},
    {0x80098001u, u"The specified biometric factor is not supported."},
    {0x80098002u, u"The unit ID number does not correspond to a valid biometric device."},
    {0x80098003u, u"The biometric sample does not match any known identity."},
    {0x80098004u, u"The biometric operation was canceled before it could complete."},
    {0x80098005u, u"The biometric sample does not match the specified identity or sub-factor."},
    {0x80098006u,
     u"A biometric sample could not be captured because the capture operation was aborted."},
    {0x80098007u,
     u"An enrollment transaction could not be started because another enrollment is already in "
     u"progress."},
    {0x80098008u, u"The captured sample cannot be used for further biometric operations."},
    {0x80098009u, u"The biometric unit does not support the specified unit control code."},
    {0x8009800Bu, u"A pending data collection operation is already in progress."},
    {0x8009800Cu, u"The biometric sensor driver does not support the requested data format."},
    {0x8009800Du, u"The biometric sensor driver does not support the requested data type."},
    {0x8009800Eu, u"The biometric sensor driver does not support the requested data purpose."},
    {0x8009800Fu,
     u"The biometric unit is not in the proper state to perform the specified operation."},
    {0x80098010u, u"The operation could not be performed because the sensor device was busy."},
    {0x80098011u, u"The storage adapter was not able to create a new database."},
    {0x80098012u, u"The storage adapter was not able to open an existing database."},
    {0x80098013u, u"The storage adapter was not able to close a database."},
    {0x80098014u, u"The storage adapter was not able to erase a database."},
    {0x80098015u, u"The storage adapter was not able to find a database."},
    {0x80098016u,
     u"The storage adapter was not able to create a database because the specified database "
     u"already exists."},
    {0x80098018u,
     u"The storage adapter was not able to add a record to the database because the database is "
     u"full."},
    {0x80098019u, u"The database is locked and its contents are inaccessible."},
    {0x8009801Au, u"The contents of the database have become corrupted and are inaccessible."},
    {0x8009801Bu,
     u"No records were deleted because the specified identity and sub-factor are not present in "
     u"the database."},
    {0x8009801Cu, u"The specified identity and sub-factor are already enrolled in the database."},
    {0x8009801Du, u"An error occurred while trying to read from the database."},
    {0x8009801Eu, u"An error occurred while trying to write to the database."},
    {0x8009801Fu, u"No records in the database matched the query."},
    {0x80098020u, u"All records from the most recent database query have been retrieved."},
    {0x80098021u, u"A database operation unexpectedly encountered the end of the file."},
    {0x80098022u, u"A database operation failed due to a malformed index vector."},
    {0x80098024u, u"The biometric unit does not belong to the specified service provider."},
    {0x80098025u, u"The biometric unit does not belong to the specified sensor pool."},
    {0x80098026u, u"The sensor adapter capture buffer is empty."},
    {0x80098027u,
     u"The sensor adapter does not support the sensor mode specified in the configuration."},
    {0x8009802Au, u"The requested operation cannot be performed due to a locking conflict."},
    {0x8009802Bu,
     u"The data in a biometric template matches that of another template already in the database."},
    {0x8009802Cu,
     u"The requested operation is not valid for the current state of the session or the biometric "
     u"unit."},
    {0x8009802Du,
     u"The session cannot begin a new operation because another operation is already in progress."},
    {0x80098030u, u"System policy settings have disabled the biometric credential provider."},
    {0x80098031u, u"The requested credential was not found."},
    {0x80098032u, u"System policy settings have disabled the biometric service."},
    {0x80098033u, u"The biometric unit could not be configured."},
    {0x80098034u,
     u"A private pool cannot be created because one or more biometric units are not available."},
    {0x80098035u, u"A secure attention sequence (CTRL-ALT-DELETE) is required for logon."},
    {0x80098036u, u"A biometric sensor has failed."},
    {0x80098037u, u"Fast user switching is disabled."},
    {0x80098038u, u"The System sensor pool cannot be opened from Terminal Server client sessions."},
    {0x80098039u,
     u"There is already an active event monitor associated with the specified session."},
    {0x8009803Au, u"The value specified is not a valid property type."},
    {0x8009803Bu, u"The value specified is not a valid property ID."},
    {0x8009803Cu, u"The biometric unit does not support the specified property."},
    {0x8009803Du, u"The adapter did not pass its integrity check."},
    {0x8009803Eu, u"This operation requires a different type of session handle."},
    {0x8009803Fu, u"This session handle has already been closed."},
    {0x80098040u, u"The requested operation was aborted because it would have caused a deadlock."},
    {0x80098041u, u"There is no pre-boot logon identity available."},
    {0x80098042u, u"The operation was aborted because there were too many errors."},
    {0x80098043u, u"System policy settings have disabled pre-boot auto-logon using biometrics."},
    {0x80098044u, u"The specified ticket is either incorrect or has expired."},
    {0x80098045u, u"The calling process has too many outstanding tickets."},
    {0x80098046u, u"The biometric service could not decrypt the data."},
    {0x80098047u,
     u"Biometric authentication has been disabled because of too many unregistered fingerpint "
     u"scans."},
    {0x80098048u, u"The requested pool type is not supported by this biometric factor."},
    {0x80098049u, u"A specific individual must be selected in order to perform an enrollment."},
    {0x8009804Au, u"A presence monitor is already active on that session."},
    {0x8009804Bu, u"The specified sub-factor value is out of range or is not supported."},
    {0x8009804Cu, u"The sensor adapter returned an invalid calibration format array."},
    {0x8009804Du, u"The sensor and engine adapter don't share a common calibration format."},
    {0x8009804Eu, u"The sensor adapter does not support the requested calibration format."},
    {0x8009804Fu, u"The requested calibration buffer size is too small."},
    {0x80098050u, u"The requested calibration buffer size is too large."},
    {0x80098051u, u"The sensor adapter cannot process the contents of the calibration buffer."},
};

// Adding or dropping a row stops the build until this count is changed too, so a line lost while
// editing the table does not go unnoticed.
static_assert(std::size(kCatalogue) == 75);
// A row in the wrong place would make the binary search miss codes that are present, so the order
// is proved while compiling rather than at run time.
static_assert(std::is_sorted(std::begin(kCatalogue), std::end(kCatalogue),
                             [](const CatalogueEntry& a, const CatalogueEntry& b) {
                               return a.code < b.code;
                             }));

}  // namespace

// Gives the library's own text for a code, or nothing when the table has no such row. The codes
// have gaps: for 0x8009800A the search stops at the row of 0x8009800B, the codes differ, and the
// result is empty.
std::optional<std::u16string> WinBioCatalogueMessage(HRESULT code) {
  // The conversion keeps the 32 bits as they are and only changes how they are compared, matching
  // the unsigned codes of the table.
  const auto key = static_cast<std::uint32_t>(code);
  // Finds the first row whose code is not less than the key. That row is just a candidate: the
  // search also stops somewhere for a code that is not listed.
  const auto* it = std::lower_bound(
      std::begin(kCatalogue), std::end(kCatalogue), key,
      [](const CatalogueEntry& entry, std::uint32_t value) { return entry.code < value; });
  // The end test has to come first. For a key above the last row, such as 0x80098052, the iterator
  // points past the table and must not be read; for 0 it points at the first row, and the
  // comparison rejects it.
  if (it == std::end(kCatalogue) || it->code != key) {
    return std::nullopt;
  }
  return std::u16string(it->message);
}

// The two sources differ in form: a table text is returned with its full stop, as written, while a
// system text loses its trailing stop and line break.
std::u16string WinBioErrorMessage(HRESULT code) {
  if (auto message = WinBioCatalogueMessage(code)) {
    // Moves the string out of the optional, which is about to go out of scope, instead of copying
    // it.
    return *std::move(message);
  }
  std::u16string text = platform::SystemMessageText(static_cast<std::uint32_t>(code));
  // Strips from the end in a mixed run, as control characters, spaces and full stops may
  // alternate: "Access is denied.\r\n" loses the line feed, the carriage return and then the stop.
  // The emptiness test comes first because back() on an empty string is undefined.
  while (!text.empty() && (text.back() <= 32 || text.back() == u'.')) {
    text.pop_back();
  }
  // Empty when the system text was empty or held nothing but the stripped characters, so a caller
  // must be ready for an error without text.
  return text;
}

}  // namespace wyn
