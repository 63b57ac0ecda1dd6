// Built into every unit test (tvc_add_unit_test): its settings, log and runtime files go to a
// folder of its own process, shared with the processes it starts (privatefolders.h).
#include "testutil/privatefolders.h"

namespace {

// Before the constructors of the test's own globals, which may already look for a folder.
__attribute__((constructor(101))) void startInFoldersOfItsOwn()
{
    testutil::enterPrivateFolders(testutil::FolderSharing::KeepTheStartersFolders);
}

} // namespace
