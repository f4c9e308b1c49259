// Every way the INI library saves the file leaves, after a power cut at the
// moment the save returned, the new file whole: its data reached the disk
// before the rename, and the rename reached the disk through the folder's
// fsync (tunnelform saves with ini_putkeys, the factory file with
// ini_putrecord).
#include <string>

#include "ini_fixture.h"
#include "power_cut_model.h"

namespace {

using inifile_testing::AfterCut;
using inifile_testing::PowerCutModel;

TEST_F(IniFileTest, EverySaveSurvivesAPowerCutOnceItReturned) {
  struct Row {
    const char* name;
    const char* before;  // nullptr: no file yet
    int (*save)(const char* path);
  };
  static const Row rows[] = {
      {"ini_puts, a new file", nullptr,
       [](const char* path) { return ini_puts("IPsec", "psk", "new", path); }},
      {"ini_puts, a key changed", "[IPsec]\npsk=old\n",
       [](const char* path) { return ini_puts("IPsec", "psk", "new", path); }},
      {"ini_putkeys", "[IPsec]\npsk=old\n",
       [](const char* path) {
         const char* const keys[] = {"psk", "pfs"};
         const char* const values[] = {"new", "on"};
         return ini_putkeys("IPsec", keys, values, 2, path);
       }},
      {"ini_putrecord", "[Serial]\n\"0\"\n",
       [](const char* path) { return ini_putrecord("Serial", "\"1\"", path); }},
  };
  for (const Row& row : rows) {
    std::filesystem::remove(path_);
    if (row.before != nullptr) {
      write_file(row.before);
    }
    const PowerCutModel model(dir_.string());
    ASSERT_EQ(row.save(path_.c_str()), 1) << row.name;
    const AfterCut after = model.after_cut(path_);
    EXPECT_EQ(after, AfterCut::whole) << row.name << ": " << to_string(after);
  }
}

}  // namespace
