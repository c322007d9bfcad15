/*
 * Implements the test sockets over the POSIX API. listenLoopback yields a listener, acceptOne
 * takes connections from it, and receive and sendAll move bytes until closeSocket or resetSocket
 * releases the descriptor. No state is kept here, so the caller owns each returned handle.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/socket_internal.h"

namespace sk::test::sock {

Handle listenLoopback(std::uint16_t& port, std::uint32_t address) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return kInvalid;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(address);
  // Port 0 lets the kernel pick a free port, which getsockname reads back after bind; the caller's
  // port is written only on success.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(s);
    return kInvalid;
  }
  port = ntohs(addr.sin_port);
  return s;
}

bool waitReadable(Handle s, int ms) {
  pollfd p{static_cast<int>(s), POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, ms);
  } while (rc < 0 && errno == EINTR);
  // A hang-up or an error also makes poll return 1, so true does not promise that there are bytes
  // to read.
  return rc > 0;
}

Handle acceptOne(Handle listener) {
  const int c = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return kInvalid;
  const int one = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return c;
}

long receive(Handle s, char* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::recv(static_cast<int>(s), buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<long>(n);
}

bool sendAll(Handle s, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns the SIGPIPE of a closed peer into an EPIPE error, and so into false.
    const ssize_t n = ::send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void shutdownBoth(Handle s) { ::shutdown(static_cast<int>(s), SHUT_RDWR); }
void closeSocket(Handle s) { ::close(static_cast<int>(s)); }
void resetSocket(Handle s) {
  // Lingering for zero seconds makes close drop unsent data and reset the connection.
  const linger abortive{1, 0};
  ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  ::close(static_cast<int>(s));
}

}  // namespace sk::test::sock
