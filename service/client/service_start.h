// Starting the service on demand, as a demand-start service is started on Windows when a
// framework call finds it stopped.
//
// The module runs the service program only when all of these hold: the machine registry marks
// the service demand-start ("Start" = 3); this process can write the machine root; and the
// program found from the module (beside it in a build tree, in the programs' folder of an
// installation) can be changed by nobody but root and the process's effective user: the file and
// every folder on its resolved path up to "/" belong to one of them and are writable by no group
// and no other user (a folder with the sticky bit excepted, whose entries only their owners may
// replace). A start that failed is not tried again for two seconds.
#pragma once

#include <sys/types.h>

#include <string>

namespace wyn::service::client {

// Starts the service when the rules above allow it; true when it was started.
bool StartServiceOnDemand();

// Whether the program at `path` is one that only root and `user` can have put there (see above).
bool TrustedServiceProgram(const std::string& path, uid_t user);

}  // namespace wyn::service::client
