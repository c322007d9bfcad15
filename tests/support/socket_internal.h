#pragma once
// The few socket calls the test server needs, over BSD sockets natively and Winsock in the
// Windows build (socket_posix.cpp, socket_windows.cpp).
#include <cstddef>
#include <cstdint>
#include <optional>

namespace sk::test::sock {

using Handle = std::intptr_t;
inline constexpr Handle kInvalid = -1;

// A listening TCP socket on `address` (an IPv4 address in host order, 127.0.0.1 by default)
// with a free port, which is stored in `port`.
Handle listenLoopback(std::uint16_t& port, std::uint32_t address = 0x7f000001);
// Waits up to `ms` for the socket to become readable (or closed). False on time-out.
bool waitReadable(Handle s, int ms);
// A connection from the listening socket, or kInvalid.
Handle acceptOne(Handle listener);
// Bytes received (>0), 0 when the peer closed, -1 on error.
long receive(Handle s, char* buffer, std::size_t size);
// Sends everything; false when the peer has gone.
bool sendAll(Handle s, const char* data, std::size_t size);
// Stops both directions so that blocked calls on other threads return.
void shutdownBoth(Handle s);
void closeSocket(Handle s);
// Closes with a reset (RST) instead of an orderly end: the peer reads "connection reset".
void resetSocket(Handle s);

}  // namespace sk::test::sock
