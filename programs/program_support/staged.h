// Output that appears whole or not at all. A program writes a folder or a
// file into a temporary place beside its target and, once everything is
// written, puts it in place by renaming it (same folder, so the same file
// system). Until then, and after any failure, the target is as it was; what
// was staged and not committed is removed when the object goes. A run that
// was killed cannot remove its temporary folder or file: the next run for
// the same target does (a writer holds a lock on what it stages as long as
// it runs, so the leftovers of a run still writing are kept).
#pragma once

#include <string>

namespace pev {
namespace programs {

class StagedOutput {
 public:
  enum class Kind { kFolder, kFile };

  StagedOutput() = default;
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;
  ~StagedOutput();

  // Creates the missing folders above `target` and the temporary folder or
  // (empty) file beside it, named ".<target's name>.partial-XXXXXX", after
  // removing the leftovers of earlier runs for the same target that ended
  // without finishing. False with a reason in `error`.
  bool begin(const std::string& target, Kind kind, std::string& error);

  // Where to write: the temporary folder or file.
  const std::string& path() const { return staged_; }

  // Puts the staged output in place of the target. An existing target is
  // moved aside first, put back when the rename fails, and removed once the
  // new one is in place. False with a reason in `error`; the target is then
  // as it was.
  bool commit(std::string& error);

 private:
  std::string target_;
  std::string staged_;
  std::string created_;  // the highest folder begin() created above the target
  Kind kind_ = Kind::kFolder;
  bool committed_ = false;
  int lock_ = -1;  // holds the lock on the staged folder or file while this run lasts
};

}  // namespace programs
}  // namespace pev
