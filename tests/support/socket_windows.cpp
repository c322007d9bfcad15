/*
 * Implements the test sockets over Winsock. listenLoopback initialises the library and opens a
 * listener, acceptOne takes connections from it, and the remaining functions convert the Handle
 * back to a SOCKET for each call. The caller owns every returned handle and releases it with
 * closeSocket or resetSocket.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "tests/support/socket_internal.h"

namespace sk::test::sock {
namespace {

void startup() {
  // Winsock must be started before the first socket call, and call_once keeps that to one start
  // even when threads race. Only listenLoopback calls this, so it has to run before the other
  // functions.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

SOCKET raw(Handle s) { return static_cast<SOCKET>(s); }

}  // namespace

Handle listenLoopback(std::uint16_t& port, std::uint32_t address) {
  startup();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kInvalid;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(address);
  addr.sin_port = 0;
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::closesocket(s);
    return kInvalid;
  }
  port = ntohs(addr.sin_port);
  return static_cast<Handle>(s);
}

bool waitReadable(Handle s, int ms) {
  WSAPOLLFD p{raw(s), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, ms) > 0;
}

Handle acceptOne(Handle listener) {
  const SOCKET c = ::accept(raw(listener), nullptr, nullptr);
  if (c == INVALID_SOCKET) return kInvalid;
  const BOOL one = TRUE;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return static_cast<Handle>(c);
}

long receive(Handle s, char* buffer, std::size_t size) {
  const int n = ::recv(raw(s), buffer, static_cast<int>(size), 0);
  return n < 0 ? -1 : n;
}

bool sendAll(Handle s, const char* data, std::size_t size) {
  while (size > 0) {
    // send takes its length as an int, so each call is capped at 1 MiB: 2.5 MiB needs at least
    // three calls.
    const int chunk = static_cast<int>(size > (1u << 20) ? (1u << 20) : size);
    const int n = ::send(raw(s), data, chunk, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void shutdownBoth(Handle s) { ::shutdown(raw(s), SD_BOTH); }
void closeSocket(Handle s) { ::closesocket(raw(s)); }
void resetSocket(Handle s) {
  // Lingering for zero seconds makes closesocket reset the connection instead of closing it
  // gracefully.
  const linger abortive{1, 0};
  ::setsockopt(raw(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
               sizeof abortive);
  ::closesocket(raw(s));
}

}  // namespace sk::test::sock
