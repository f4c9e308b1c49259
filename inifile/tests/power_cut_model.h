// A test hook for the settings writers: a model of what a power cut keeps,
// after the fault-injection file systems of storage engines. While a model
// watches a folder, the writers' calls to write, fsync and rename land here
// first (definitions in the test program win over the C library's, also for
// calls made inside the INI library), and the model notes:
//   - a file written since its last fsync holds data a cut may lose;
//   - a rename in the folder is lost in a cut until the folder is fsynced;
//   - a file renamed into place while it held unsynced data may come back
//     empty or torn, even once the rename itself has reached the disk.
// after_cut() then says what the settings file would hold after a cut at
// this moment. Link the OBJECT library power_cut_model into the test program.
#pragma once

#include <string>

namespace inifile_testing {

enum class AfterCut {
  unchanged,  // no rename into place survives: the file as it was (or none)
  whole,      // the file as the last save left it
  torn,       // the renamed file's data was not on the disk before its rename
};

const char* to_string(AfterCut after);

// Watches the writers' calls on files in `folder` from construction until
// destruction; one at a time.
class PowerCutModel {
 public:
  explicit PowerCutModel(const std::string& folder);
  ~PowerCutModel();
  PowerCutModel(const PowerCutModel&) = delete;
  PowerCutModel& operator=(const PowerCutModel&) = delete;

  // What `file` (in the folder) would hold after a power cut now.
  [[nodiscard]] AfterCut after_cut(const std::string& file) const;
};

}  // namespace inifile_testing
