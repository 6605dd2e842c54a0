// Where a running service is found: <machine root>/run, its socket, pid file and log (UTF-8
// native paths). The installed system's root (/var/lib/wynbiometrics) keeps them under
// /run/wynbiometrics instead, where its systemd socket unit listens. The daemon, the client
// module and the tools all ask here, so they meet at one address.
#pragma once

#include <string>

namespace wyn::service {

std::string RunFolder();
std::string SocketPath();
std::string PidFilePath();
std::string LogFilePath();

}  // namespace wyn::service
