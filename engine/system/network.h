// A small TCP layer on Winsock: network handles (kind 6) whose sockets report their
// events as window messages to a hidden network window, with every message on the
// stream framed by a 32-bit little-endian length, and growable rings for received and
// unsent data. The network starts with the first listen or connect and stops with the
// engine. Windows back-end: engine/system/win32/network.cpp. Main thread only.
#pragma once
#include <cstdint>

#include "engine/korvex.h"
#include "engine/system/ring_buffer.h"

constexpr unsigned kSocketNotifyMessage = 0x505;
constexpr int kNetWorkTableSize = 8193;

// ---- the layer's own steps ----
int AcceptNetWork();
int RecvSocket(int handle);
int SendSocket(int handle);
// Event word: event in the low 16 bits, error in the high 16 bits. 1 (or the accepted
// handle for FD_ACCEPT); 0 for an unknown socket.
intptr_t DispatchSocketEvent(uintptr_t socket, intptr_t eventWord);
int DisconnectNetWorkHandle(int handle);
int DeleteUdpNetWorkHandle(int handle);
// Dispatches the network window's messages; with flag 1 first closes the handles that
// failed (and, with auto-close, the stream handles whose peer has gone). 0, or -1 when
// the network window is gone.
int PumpNetWorkMessages(int flag);
int LogNetWorkError(const char* format, ...);
int EndNetWork();
// The socket behind a handle, as its notifications name it in their wParam; ~0 for an
// invalid handle.
uintptr_t GetNetWorkSocket(int handle);

// ---- for the application: the rest is in engine/korvex.h ----
// Starts Winsock and the network window (done by the first listen, connect or datagram
// socket). 0 or -1.
int StartNetWork();
// The port a datagram socket was bound to, or -1.
int GetUdpSocketPort(int handle);
