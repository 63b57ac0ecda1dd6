#ifndef PRIVATEFOLDERS_H
#define PRIVATEFOLDERS_H

// Two copies of the suite run under one user at once, and each runs the same test programs
// from the same seeds at the same moments. Whatever a test keeps in the user's folders (the
// settings file and the log in the data folder, the single-instance socket, the lock file and
// the sound record in the runtime folder, temporary files, anything under HOME) the other
// copy's run of that test would read and overwrite. Every unit test and fuzz target is
// therefore built with one of the two starters beside this file (cmake/Testing.cmake,
// cmake/Sanitizers.cmake), which before main() point HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
// XDG_RUNTIME_DIR and TMPDIR at a fresh folder of the process, removed when it exits.
// XDG_CONFIG_HOME stays as the environment sets it (the font runs give a fontconfig file
// there; unset, it falls under the private HOME), and so do DISPLAY and PULSE_SERVER.

namespace testutil {

enum class FolderSharing {
    // A process that a test started (the test program run again as a helper, the sound
    // put-back process it hands its record to) keeps the folders it was given: it must find
    // the files its test left for it, as the program's own helpers do.
    KeepTheStartersFolders,
    // Always a folder of its own: libFuzzer's workers (-jobs, -fork) are copies of one
    // target running side by side, each its own run.
    AlwaysOwnFolders,
};

// Makes the folder and points the environment at it; ends the process with a message on
// standard error when it cannot, since a test must not fall back to the user's folders.
void enterPrivateFolders(FolderSharing sharing);

} // namespace testutil

#endif // PRIVATEFOLDERS_H
