// Built into every fuzz target (tvc_add_fuzzer): each run, and each of libFuzzer's workers,
// keeps its settings, log and runtime files in a folder of its own (privatefolders.h).
#include "testutil/privatefolders.h"

namespace {

// Before libFuzzer's main and the target's own globals.
__attribute__((constructor(101))) void startInFoldersOfItsOwn()
{
    testutil::enterPrivateFolders(testutil::FolderSharing::AlwaysOwnFolders);
}

} // namespace
