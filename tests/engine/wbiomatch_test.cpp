// wbiomatch as a person runs it on files: synthetic prints written as PGM images, the program's
// output and exit codes for a match, a stranger, an identification in a folder, templates and ISO
// records, and damaged or missing input.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "synthetic_finger.h"

namespace {

namespace fs = std::filesystem;
using wyn::service::GreyImage;
using wyn::service::SyntheticFinger;
using wyn::service::TouchConditions;

// Gentle touches: the same finger placed a little differently each time.
constexpr TouchConditions kGentle{5, 8, 4, 0.5, 0.5, 0};

// The code stays -1 when the program could not be started or did not exit normally, so it cannot
// pass for one of the exit codes the tests expect.
struct Outcome {
  int code = -1;
  std::string output;  // standard output and error
};

class WbiomatchTest : public testing::Test {
 protected:
  // Runs once for the whole suite, so the images are made a single time and shared. Tests add
  // their own files to the same folder and therefore need names that do not clash. The process id
  // keeps test processes running at the same time apart.
  static void SetUpTestSuite() {
    dir_ =
        new fs::path(fs::temp_directory_path() / ("wbiomatch-test-" + std::to_string(::getpid())));
    fs::create_directories(*dir_ / "gallery");
    const SyntheticFinger alice("wbiomatch-alice"), bob("wbiomatch-bob"), carol("wbiomatch-carol");
    WritePgm(alice.Impression(0, kGentle), *dir_ / "alice-0.pgm");
    WritePgm(alice.Impression(1, kGentle), *dir_ / "alice-1.pgm");
    WritePgm(bob.Impression(0, kGentle), *dir_ / "bob-0.pgm");
    // The gallery holds impression 2 of each finger, while the probes are impressions 0 and 1, so
    // an identification never compares an image with itself.
    WritePgm(alice.Impression(2, kGentle), *dir_ / "gallery" / "alice.pgm");
    WritePgm(bob.Impression(2, kGentle), *dir_ / "gallery" / "bob.pgm");
    WritePgm(carol.Impression(2, kGentle), *dir_ / "gallery" / "carol.pgm");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  // Writes a binary PGM: a text header, then the pixels as they lie in memory, one byte each with
  // 255 as the largest value. Binary mode keeps the pixel bytes from being translated as line
  // ends.
  static void WritePgm(const GreyImage& image, const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << image.width << ' ' << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.pixels.data()),
              static_cast<std::streamsize>(image.pixels.size()));
  }

  static std::string Path(const std::string& name) { return (*dir_ / name).string(); }

  static Outcome Wbiomatch(const std::string& args) {
    Outcome run;
    // WBIOMATCH is a string macro that the build must define. Error output is merged into standard
    // output because popen reads only the latter, and the tests look for messages in both.
    const std::string command = std::string(WBIOMATCH) + " " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
      return run;
    std::array<char, 512> buffer{};
    // Reads until the program closes its output, before pclose waits for it; a program blocked on
    // a full pipe would otherwise never end. A line longer than 511 characters arrives in pieces
    // and is joined again here.
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
      run.output += buffer.data();
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not the exit code itself. A program ended by a signal has no
    // exit code and is reported as -1.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // A static pointer, because the folder is created in SetUpTestSuite and must outlive each test's
  // fixture object. It is valid only until TearDownTestSuite.
  static fs::path* dir_;
};

fs::path* WbiomatchTest::dir_ = nullptr;

TEST_F(WbiomatchTest, ComparesTwoTouchesOfOneFingerAsAMatchAndAStrangerAsNone) {
  const Outcome same = Wbiomatch("compare " + Path("alice-0.pgm") + " " + Path("alice-1.pgm"));
  EXPECT_EQ(same.code, 0) << same.output;
  EXPECT_NE(same.output.find("match at threshold 30.0"), std::string::npos) << same.output;

  // A comparison that ran properly but found no match exits with 5, which sets it apart from the
  // codes for bad input, 3 and 4.
  const Outcome stranger = Wbiomatch("compare " + Path("alice-0.pgm") + " " + Path("bob-0.pgm"));
  EXPECT_EQ(stranger.code, 5) << stranger.output;
  EXPECT_NE(stranger.output.find("no match"), std::string::npos) << stranger.output;
}

TEST_F(WbiomatchTest, IdentifiesTheRightFingerOfAFolderFromAnImageOrATemplate) {
  const Outcome fromImage = Wbiomatch("identify " + Path("alice-0.pgm") + " " + Path("gallery"));
  EXPECT_EQ(fromImage.code, 0) << fromImage.output;
  EXPECT_NE(fromImage.output.find("match: alice.pgm"), std::string::npos) << fromImage.output;

  const Outcome extracted =
      Wbiomatch("extract " + Path("bob-0.pgm") + " --out " + Path("bob-0.wyt"));
  // Fatal on failure, as the next command reads the template this one wrote.
  ASSERT_EQ(extracted.code, 0) << extracted.output;
  const Outcome fromTemplate = Wbiomatch("identify " + Path("bob-0.wyt") + " " + Path("gallery"));
  EXPECT_EQ(fromTemplate.code, 0) << fromTemplate.output;
  EXPECT_NE(fromTemplate.output.find("match: bob.pgm"), std::string::npos) << fromTemplate.output;
}

TEST_F(WbiomatchTest, AnIsoRecordComesBackAsTheSameTemplateAndADamagedOneIsRefused) {
  // Each command reads the file written by the one before, so the first failure ends the test.
  ASSERT_EQ(Wbiomatch("extract " + Path("alice-1.pgm") + " --out " + Path("a.wyt")).code, 0);
  ASSERT_EQ(Wbiomatch("export-iso " + Path("a.wyt") + " " + Path("a.iso")).code, 0);
  ASSERT_EQ(Wbiomatch("import-iso " + Path("a.iso") + " " + Path("back.wyt")).code, 0);
  std::ifstream a(Path("a.wyt"), std::ios::binary), back(Path("back.wyt"), std::ios::binary);
  const std::string original{std::istreambuf_iterator<char>(a), {}};
  const std::string returned{std::istreambuf_iterator<char>(back), {}};
  // A file that could not be opened reads as an empty string. Without this check two missing files
  // would compare as equal.
  EXPECT_FALSE(original.empty());
  EXPECT_EQ(original, returned);

  // Cut the record short: a clear error, exit 4, and nothing written.
  fs::resize_file(Path("a.iso"), 40);
  const Outcome damaged = Wbiomatch("import-iso " + Path("a.iso") + " " + Path("cut.wyt"));
  EXPECT_EQ(damaged.code, 4) << damaged.output;
  EXPECT_NE(damaged.output.find("truncated"), std::string::npos) << damaged.output;
  // No other step writes cut.wyt, so its presence could only come from the refused import.
  EXPECT_FALSE(fs::exists(Path("cut.wyt")));
}

TEST_F(WbiomatchTest, MissingFilesAndFilesThatAreNoImageGetTheirExitCodes) {
  const Outcome missing = Wbiomatch("extract " + Path("nobody.pgm"));
  // A file that is not there gives 3; one that is there but cannot be used gives 4, as for the
  // text file below.
  EXPECT_EQ(missing.code, 3) << missing.output;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the program opens it.
  std::ofstream(Path("notes.txt")) << "not a fingerprint\n";
  const Outcome text = Wbiomatch("extract " + Path("notes.txt"));
  EXPECT_EQ(text.code, 4) << text.output;
  EXPECT_NE(text.output.find("not an image"), std::string::npos) << text.output;
}

}  // namespace
