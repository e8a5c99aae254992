// One file's edit through its guard: guard, job, settle.
#include "run/guarded_edit.h"

#include "run/report.h"

namespace tarnwick {

void runGuardedEdit(FileSystem& files, const CliSettings& settings, JobOptions& options, const GuardedEditSteps& steps,
                    GuardedEdit& edit) {
  edit.refused = guardFiles(files, settings, edit.guard, options, steps.wanted);
  if (steps.guarded) steps.guarded(edit.guard, options);
  if (edit.refused.failed() || edit.guard.unwanted) return;
  const std::string outputName = edit.guard.edit.temporary.empty() ? settings.outputPath : edit.guard.edit.temporary;
  edit.outcome = steps.job(outputName, options);
  edit.ran = true;
  edit.temporary = edit.guard.edit.temporary;
  edit.kept = steps.keep && steps.keep(edit.outcome, edit.guard);
  if (edit.guard.replacing && failedWhileWriting(edit.outcome)) edit.leftAsItWas = unchangedNote(edit.guard.edit);
  edit.settled = settleFiles(files, settings, edit.guard, edit.kept);
}

}  // namespace tarnwick
