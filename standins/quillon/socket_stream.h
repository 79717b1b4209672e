// TCP connections of the remote detector: a blocking stream socket with
// whole-buffer sends and receives, a listener, and a client connect. One
// thread uses a connection at a time; the descriptor closes with the object.
#pragma once

#include <cstddef>
#include <string>

namespace quillon {

class SocketStream {
 public:
  SocketStream() = default;
  explicit SocketStream(int fd) : fd_(fd) {}
  ~SocketStream() { Close(); }
  SocketStream(SocketStream&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SocketStream& operator=(SocketStream&& other) noexcept;
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  // Connects to host:port; false with *error set when it cannot.
  bool Connect(const std::string& host, int port, std::string* error);
  // Listens on address:port (port 0: any free port); false with *error set.
  bool Listen(const std::string& address, int port, std::string* error);
  // The port a listener is bound to; -1 when it has none.
  int LocalPort() const;
  // The next connection of a listener; a closed stream on failure.
  SocketStream Accept();

  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  // Whole buffers or false (peer gone, error).
  bool SendAll(const void* data, size_t size);
  bool ReceiveAll(void* data, size_t size);

 private:
  int fd_ = -1;
};

// A loopback port nothing listens on (it was free a moment ago), or -1.
int UnusedLoopbackPort();

}  // namespace quillon
