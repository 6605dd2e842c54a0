/*
 * Checks that the template key is created once with private permissions, and that a key file in a
 * bad state is refused and left alone. Each test makes a TempRoot first, because TemplateKeyPath
 * resolves under the root in force. The refusal test starts from a good key, spoils it in one way
 * taken from a table, and then expects both TemplateKey::LoadOrCreate and Daemon::Start to fail
 * with the path in the error.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "daemon.h"
#include "temp_root.h"
#include "template_key.h"

namespace wyn::service {
namespace {

namespace fs = std::filesystem;

// Stream buffer iterators take every byte as it is, where formatted reading would skip bytes that
// look like white space. A file that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TemplateKeyTest, IsMadeOncePrivateAndReadBackTheSame) {
  wyn::test::TempRoot root;
  const std::string path = TemplateKeyPath();
  EXPECT_EQ(fs::path(path), root.Path() / "templates.key");
  std::string error;
  const auto made = TemplateKey::LoadOrCreate(path, error);
  ASSERT_TRUE(made) << error;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(ReadAll(path), std::string(reinterpret_cast<const char*>(made->Bytes().data()), 32));

  const auto again = TemplateKey::LoadOrCreate(path, error);
  ASSERT_TRUE(again) << error;
  EXPECT_TRUE(std::equal(made->Bytes().begin(), made->Bytes().end(), again->Bytes().begin()));
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root.Path()), fs::directory_iterator()), 1);

  // Another root, another key.
  wyn::test::TempRoot other;
  // The path is asked for again because the new root changes it, while the variable path still
  // names the first key.
  const auto otherKey = TemplateKey::LoadOrCreate(TemplateKeyPath(), error);
  ASSERT_TRUE(otherKey) << error;
  EXPECT_FALSE(std::equal(made->Bytes().begin(), made->Bytes().end(), otherKey->Bytes().begin()));
}

// One way to spoil a good key: spoil receives its path, and fix is text the error must contain.
struct LooseKey {
  const char* name;
  std::function<void(const fs::path& key)> spoil;
  const char* fix;  // what the error tells to do
};

class KeyRefusalTest : public testing::TestWithParam<LooseKey> {};

TEST_P(KeyRefusalTest, IsRefusedNamingTheFileAndTheFix) {
  wyn::test::TempRoot root;
  const fs::path path = TemplateKeyPath();
  std::string error;
  ASSERT_TRUE(TemplateKey::LoadOrCreate(path, error)) << error;
  GetParam().spoil(path);
  // symlink_status does not follow links, so the symlink case is seen as a link and not as the
  // regular file behind it. Content is read only for a regular file.
  const auto spoiled = fs::symlink_status(path).type();
  const std::string content = spoiled == fs::file_type::regular ? ReadAll(path) : "";

  EXPECT_FALSE(TemplateKey::LoadOrCreate(path, error));
  EXPECT_NE(error.find(path.string()), std::string::npos) << error;
  EXPECT_NE(error.find(GetParam().fix), std::string::npos) << error;
  // The refusal replaces nothing: what is there stays for the administrator to mend.
  EXPECT_EQ(fs::symlink_status(path).type(), spoiled);
  if (spoiled == fs::file_type::regular) {
    EXPECT_EQ(ReadAll(path), content);
  }

  // A service on this root does not start.
  Daemon daemon;
  std::string startError;
  EXPECT_FALSE(daemon.Start(startError));
  EXPECT_NE(startError.find(path.string()), std::string::npos) << startError;
}

// Short cuts the 32 bytes to 16 and Long adds one to make 33, and the error must state the size
// found.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyRefusalTest,
    testing::Values(
        LooseKey{"GroupReadable", [](const fs::path& p) { ::chmod(p.c_str(), 0640); }, "chmod 600"},
        LooseKey{"OthersWritable", [](const fs::path& p) { ::chmod(p.c_str(), 0602); },
                 "chmod 600"},
        LooseKey{"Short", [](const fs::path& p) { fs::resize_file(p, 16); }, "16 bytes"},
        LooseKey{"Long", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "x"; },
                 "33 bytes"},
        LooseKey{"Symlink",
                 [](const fs::path& p) {
                   // The link leads to the untouched good key, so only the link itself can cause
                   // the refusal.
                   fs::rename(p, p.string() + ".real");
                   fs::create_symlink(p.string() + ".real", p);
                 },
                 "symbolic link"},
        LooseKey{"Directory",
                 [](const fs::path& p) {
                   // The file has to go first, since a directory cannot be created under a name
                   // already taken by a file.
                   fs::remove(p);
                   fs::create_directory(p);
                 },
                 "not a regular file"}),
    [](const testing::TestParamInfo<LooseKey>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace wyn::service
