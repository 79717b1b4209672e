// quillon_server's work: it listens on an address (the loopback address by
// default) and serves one connection at a time, each with a detector of its
// own. A request that does not parse ends its connection; nothing a peer
// sends can make the server read out of bounds or allocate without bound.
#pragma once

#include <functional>
#include <string>

#include "marovane/features/detection/quillon_interface.h"

#include "standins/quillon/socket_stream.h"

namespace quillon {

class RemoteServer {
 public:
  // make_detector gives each connection its detector (destroyed with
  // Destroy when the connection ends).
  explicit RemoteServer(std::function<Detector*()> make_detector) : make_detector_(std::move(make_detector)) {}
  // false with *error set when the address cannot be bound.
  bool Listen(const std::string& address, int port, std::string* error);
  int port() const { return listener_.LocalPort(); }
  // Serves the next connection until its peer leaves or misbehaves; false
  // when no connection could be accepted.
  bool ServeOne();

 private:
  std::function<Detector*()> make_detector_;
  SocketStream listener_;
};

}  // namespace quillon
