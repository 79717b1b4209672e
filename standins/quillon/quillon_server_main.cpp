// quillon_server [-port N] [-bind ADDRESS] [-once]: serves our feature
// detector over TCP, on 127.0.0.1:7777 unless told otherwise; with -once it
// ends after its first connection.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "standins/quillon/quillon_detector.h"
#include "standins/quillon/remote_server.h"

// Exits with 2 on an unknown option or on -port or -bind without a value after it, with 1 when it
// cannot listen or ServeOne reports that no connection was accepted, and with 0 after one
// connection under -once.
int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  int port = 7777;
  bool once = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-port") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "-bind") == 0 && i + 1 < argc) {
      address = argv[++i];
    } else if (std::strcmp(argv[i], "-once") == 0) {
      once = true;
    } else {
      std::fprintf(stderr, "usage: quillon_server [-port N] [-bind ADDRESS] [-once]\n");
      return 2;
    }
  }
  quillon::RemoteServer server([] { return new quillon::QuillonDetector; });
  std::string error;
  if (port < 0 || port > 65535 || !server.Listen(address, port, &error)) {
    std::fprintf(stderr, "quillon_server: cannot listen on %s:%d (%s)\n", address.c_str(), port, error.c_str());
    return 1;
  }
  // Port 0 passes the range check, so this prints the listener's own port and not the number asked
  // for.
  std::printf("quillon_server: listening on %s:%d\n", address.c_str(), server.port());
  // Output to a pipe is buffered in blocks, so without the flush a process waiting for this line
  // would not see it while the server runs.
  std::fflush(stdout);
  while (server.ServeOne()) {
    if (once) return 0;
  }
  return 1;
}
