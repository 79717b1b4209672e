/*
 * Blocking TCP over one owned descriptor, where -1 means closed. Connect and Listen first drop
 * whatever the object held and store a new descriptor only once setup has succeeded, so a failed
 * call leaves the stream closed. Accept turns a listener's next connection into a stream of its
 * own, and the transfer loops then move whole buffers over it.
 */
#include "standins/quillon/socket_stream.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillon {
namespace {

// The result is ignored: if the option cannot be set, the connection still works, only with small
// writes possibly delayed.
void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

SocketStream& SocketStream::operator=(SocketStream&& other) noexcept {
  if (this != &other) {
    // The old descriptor would leak if it were overwritten before being closed.
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void SocketStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SocketStream::Connect(const std::string& host, int port, std::string* error) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int r = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (r != 0) {
    *error = gai_strerror(r);
    return false;
  }
  *error = "no address";
  // Addresses are tried in the resolver's order until one connects; after a total failure *error
  // describes the last failed connect.
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      NoDelay(fd);
      fd_ = fd;
      break;
    }
    *error = std::strerror(errno);
    ::close(fd);
  }
  freeaddrinfo(found);
  return fd_ >= 0;
}

bool SocketStream::Listen(const std::string& address, int port, std::string* error) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST rules out name lookups, so a host name is refused here.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
  addrinfo* found = nullptr;
  int r = getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (r != 0) {
    *error = gai_strerror(r);
    return false;
  }
  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  int one = 1;
  bool ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
            ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 4) == 0;
  freeaddrinfo(found);
  if (!ok) {
    *error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

int SocketStream::LocalPort() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return -1;
}

SocketStream SocketStream::Accept() {
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      NoDelay(fd);
      return SocketStream(fd);
    }
    // An interrupting signal or a connection dropped while queued says nothing about the listener,
    // so the wait goes on.
    if (errno != EINTR && errno != ECONNABORTED) return SocketStream();
  }
}

bool SocketStream::SendAll(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // could end the process.
    ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SocketStream::ReceiveAll(void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::recv(fd_, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed; bytes received before that stay in the buffer although the
    // result is false.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int UnusedLoopbackPort() {
  SocketStream probe;
  std::string error;
  // The port is read before the probe's destructor releases it.
  return probe.Listen("127.0.0.1", 0, &error) ? probe.LocalPort() : -1;
}

}  // namespace quillon
