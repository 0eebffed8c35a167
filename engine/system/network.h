// A small TCP layer on Winsock: network handles (kind 6) whose sockets report their
// events as window messages to a hidden network window, with every message on the
// stream framed by a 32-bit little-endian length, and growable rings for received and
// unsent data. The network starts with the first listen or connect and stops with the
// engine. Windows back-end: engine/system/win32/network.cpp. Main thread only.
#pragma once
#include <cstdint>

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

// ---- for the application ----
// Starts Winsock and the network window (done by the first listen or connect). 0 or -1.
int StartNetWork();
// Accepts connections on this IPv4 port of every address (0: a free port, see
// GetListenNetWorkPort). 0, or -1 when already listening or the port cannot be bound.
int StartListenNetWork(int port);
int StopListenNetWork();
int GetListenNetWorkPort();
// The next accepted connection the application has not yet been told of, or -1.
int TakeAcceptedNetWork();
// Starts a connection to an IPv4 address ("a.b.c.d") and port; the handle is connected
// once GetNetWorkConnectState says 1. The handle, or -1.
int ConnectNetWork(const char* address, int port);
// 1 connected, 0 not (yet, or any more), -1 invalid handle.
int GetNetWorkConnectState(int handle);
// Queues the bytes and sends what the socket takes now; the rest goes out as the socket
// allows. 0, or -1 for an invalid handle or when the send ring cannot grow.
int NetWorkSend(int handle, const void* data, int length);
// Bytes of completely received messages waiting to be read; -1 for an invalid handle.
int GetNetWorkDataLength(int handle);
// Reads up to `length` of the waiting bytes (peek: leaves them); the count read, or -1.
int NetWorkRecv(int handle, void* buffer, int length, int peek);
int CloseNetWork(int handle);

// Datagram sockets on an IPv4 port (0: a free one) of every address. The handle, or -1.
int MakeUdpSocket(int port);
int GetUdpSocketPort(int handle);
// One datagram to an IPv4 address and port; the bytes sent, or -1.
int NetWorkSendUdp(int handle, const char* address, int port, const void* data, int length);
// 1 when a datagram is waiting (as the socket last reported), 0 when not, -1 invalid.
int CheckNetWorkRecvUdp(int handle);
// Takes the next datagram (peek: leaves it), cut to `length`; its sender's port into
// *port when given. The bytes read, 0 when none waits, or -1.
int NetWorkRecvUdp(int handle, int* port, void* buffer, int length, int peek);
