// Temporary output files that no signal may leave behind.
//
// While a temporary file exists, every asynchronous signal whose default action ends the process
// is caught (if it was at its default when the first file appeared: a signal the caller ignores,
// as under nohup, stays ignored), the temporary files are removed and the signal is raised again,
// so the process still ends as the signal says. SIGXFSZ is ignored meanwhile, so that a file
// size limit turns into the write error "File too large" instead of a kill. The earlier
// dispositions come back when the last file is gone.
#pragma once

namespace quelmar {

// `path` must stay valid until forget_temporary(path). Several files may be registered at once.
void register_temporary(const char* path);
void forget_temporary(const char* path);

}  // namespace quelmar
