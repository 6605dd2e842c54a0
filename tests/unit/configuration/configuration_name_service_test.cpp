// The service reads the configurations the library counts: the leading subkeys whose names are
// configuration names, "+1" and "-1" among them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service_config.h"
#include "temp_root.h"
#include "wyn/configuration_name.h"
#include "wyn/platform.h"

namespace wyn {
namespace {

using platform::Registry;

// Copies configuration "0" of the first virtual sensor to `name`.
void AddConfiguration(const std::u16string& name) {
  const std::u16string configurations = std::u16string(service::kEnumKey) + u"\\" +
                                        service::VirtualDeviceId(0) + service::kConfigurationsTail;
  Registry source(platform::kKeyRead);
  ASSERT_TRUE(source.OpenKeyReadOnly(configurations + u"\\0"));
  const std::int32_t mode = source.ReadInteger(u"SensorMode");
  const std::int32_t system = source.ReadInteger(u"SystemSensor");
  const std::u16string database = source.ReadString(u"DatabaseId");
  Registry target;
  ASSERT_TRUE(target.OpenKey(configurations + u"\\" + name, true));
  target.WriteInteger(u"SensorMode", mode);
  target.WriteInteger(u"SystemSensor", system);
  target.WriteString(u"DatabaseId", database);
}

TEST(ConfigurationNameServiceTest, TheServiceReadsEverySignedConfigurationTheLibraryCounts) {
  struct Case {
    std::vector<std::u16string> added;
    std::size_t configurations;  // with "0"
  };
  // Subkeys enumerate sorted by name: "+", "+1" and "-1" come before "0", "x" after the digits;
  // the configurations end at the first name that is none.
  const Case cases[] = {{{u"1"}, 2},       {{u"+1"}, 2}, {{u"-1"}, 2}, {{u"+1", u"-1", u"2"}, 4},
                        {{u"x", u"5"}, 2}, {{u"+"}, 0}};
  for (const Case& c : cases) {
    test::TempRoot root;
    ASSERT_TRUE(std::filesystem::is_directory(root.Path()));
    ASSERT_TRUE(service::InstallVirtualSensors(1).ok);
    for (const std::u16string& name : c.added) {
      AddConfiguration(name);
    }
    const service::ServiceConfig config = service::ReadServiceConfig();
    ASSERT_EQ(config.devices.size(), 1u);
    EXPECT_EQ(config.devices[0].configurations.size(), c.configurations)
        << platform::ToUtf8(c.added[0]);
  }
}

}  // namespace
}  // namespace wyn
