// The updater's exit statuses, for scripts and launchers. The last outcome of the process
// decides: a file check that fails after a good run ends with the failure.
#pragma once

enum ExitStatus : int {
    EXIT_UP_TO_DATE = 0,        // the folder is up to date; the client started where configured
    EXIT_UPDATE_FAILED = 1,     // the update could not be prepared, started or completed
    EXIT_BAD_CONFIG = 2,        // no u_client.ini or no update named in it; a bad option
    EXIT_CANCELLED = 3,         // cancelled (the cancel question, Ctrl-C, SIGTERM, closed early)
    EXIT_OTHER_COPY = 4,        // another copy is running and was left running
    EXIT_NO_DISPLAY = 5,        // no display to show the window on, and not --headless
    EXIT_CLIENT_FAILED = 6,     // up to date, but the client program could not be started
    EXIT_PROTECTED_FOLDER = 7,  // the folder is protected from automatic update
    // the run went to its end, but archives that arrived could not be put in place (a full
    // disk, a file held open): those files are missing; the log names each
    EXIT_FILES_MISSING = 8
};
