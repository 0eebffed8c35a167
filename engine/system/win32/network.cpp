/*
 * Carries length-prefixed TCP messages and plain UDP datagrams over non-blocking Winsock sockets,
 * whose events arrive as messages at a hidden window. Connecting, listening and making a UDP
 * socket start the system themselves. Pumping the window hands an event to DispatchSocketEvent,
 * which finds the record by its socket and runs RecvSocket or SendSocket, or sets flags that the
 * application polls. Stream bytes wait in the record's two ring buffers between the application
 * and the socket. Receiving and sending pump messages too, so one guard per direction stops them
 * from nesting, and a refused event is remembered for a later pass.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/system/engine_state.h"
#include "engine/system/handles.h"
#include "engine/system/log.h"
#include "engine/system/memory.h"
#include "engine/system/network.h"
#include "engine/system/platform.h"
#include "engine/system/time.h"

namespace {
// One listener, connection or UDP socket. It is allocated zeroed and no constructor runs, so a new
// field must mean its idle state when it is 0; the few that start otherwise are set by hand after
// the allocation.
struct NetWorkRecord {
  int datagram;
  int inUse;
  int ipv6;
  // Set by a failed connect or by a message that cannot be buffered, and not cleared again:
  // RecvSocket and SendSocket refuse the handle until PumpNetWorkMessages(1) closes it.
  int error;
  int connected;
  int closing;
  int accepted;
  int announced;  // the application was told of this accepted connection
  int framed;
  int autoClose;
  int check;
  SOCKET socket;
  int recvExpected;  // bytes still expected of the message being received
  RingBuffer recvRing;
  int recvLength;    // length of the message being received
  int completeBytes; // bytes of completely received messages in the receive ring
  RingBuffer sendRing;
  int sendToGo;      // payload bytes of the message being sent still to go
  int headerToGo;    // header bytes still to send
  int sendLength;    // length of the message being sent (its header)
  union {
    uint8_t v4[4];
    uint16_t v6[8];
  } peer;
  uint16_t peerPort;  // network byte order
  int readReady, writeReady;
  int recvPending, sendPending;  // a notification arrived while the call was running
  HandleChainNode node;
};

struct NetWorkState {
  int started;
  HWND window;
  // Kept out of records and given no handle. It is still linked into the chain, so that
  // FindBySocket can match its FD_ACCEPT.
  NetWorkRecord* listener;
  HandleChainNode first, last;
  NetWorkRecord* records[kNetWorkTableSize];
  int count;
  int nextCheck;
  int framingOff;    // 0: framed (nothing sets these)
  int autoCloseOff;  // 0: auto-close
  // One pair for all handles: while one handle is read no other can be, and the refused one keeps
  // its own recvPending or sendPending.
  int inRecv, inSend;
  int windowDestroyed;
  int listenPort;
};
NetWorkState g_net{};

constexpr char kWindowClass[] = "KorvexNetWorkWindow";
constexpr long kStreamEvents = FD_READ | FD_WRITE | FD_CLOSE;

// ---- Winsock entry points bound at start-up, in the order of the binding table ----
template <typename F>
F Ws(int index) {
  // F must spell out the exact signature with WSAAPI, since the table holds bare pointers and
  // nothing checks the cast. A null entry would be called as it is, so WinsockBound has to pass
  // first.
  return reinterpret_cast<F>(SystemState().libs.ws2Procs[index]);
}
enum WsIndex {
  kLastError = 0, kStartup = 1, kCleanup = 2, kAsyncSelect = 3, kHtons = 9, kConnect = 10, kSocket = 11,
  kSend = 12, kSendTo = 13, kRecvFrom = 14, kAccept = 15, kClose = 16, kListen = 18, kBind = 19, kInetAddr = 20, kRecv = 21, kGetSockName = 22,
};
int WsLastError() { return Ws<int(WSAAPI*)()>(kLastError)(); }
// This also makes the socket non-blocking, which the receive and send loops rely on to stop
// instead of waiting. Each call replaces the events chosen before, and 0 ends the notifications.
int WsAsyncSelect(SOCKET s, long events) {
  return Ws<int(WSAAPI*)(SOCKET, HWND, u_int, long)>(kAsyncSelect)(s, g_net.window, kSocketNotifyMessage, events);
}
int WsRecv(SOCKET s, void* buffer, int n, int flags) {
  return Ws<int(WSAAPI*)(SOCKET, char*, int, int)>(kRecv)(s, static_cast<char*>(buffer), n, flags);
}
int WsSend(SOCKET s, const void* buffer, int n) {
  return Ws<int(WSAAPI*)(SOCKET, const char*, int, int)>(kSend)(s, static_cast<const char*>(buffer), n, 0);
}
void WsClose(SOCKET s) {
  if (s != INVALID_SOCKET) Ws<int(WSAAPI*)(SOCKET)>(kClose)(s);
}
SOCKET WsSocket(int family, int type, int protocol) {
  return Ws<SOCKET(WSAAPI*)(int, int, int)>(kSocket)(family, type, protocol);
}
u_short WsHtons(u_short v) { return Ws<u_short(WSAAPI*)(u_short)>(kHtons)(v); }
bool WinsockBound() {
  for (int i : {kLastError, kStartup, kCleanup, kAsyncSelect, kHtons, kConnect, kSocket, kSend, kSendTo, kRecvFrom, kAccept, kClose,
                kListen, kBind, kInetAddr, kRecv, kGetSockName}) {
    if (!SystemState().libs.ws2Procs[i]) return false;
  }
  return true;
}

LRESULT CALLBACK NetWorkWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kSocketNotifyMessage:
      return DispatchSocketEvent(wParam, lParam);
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      g_net.windowDestroyed = 1;
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

// The slot picks the record, and the check must match the one Register gave it. When slot 3 is
// freed and used again, an old handle still names slot 3 but carries an earlier check, so it is
// refused.
NetWorkRecord* Lookup(int handle) {
  if (handle < 0 || HandleTypeOf(handle) != HandleTypeNetwork) return nullptr;
  int slot = HandleSlotOf(handle);
  if (slot >= kNetWorkTableSize) return nullptr;
  NetWorkRecord* r = g_net.records[slot];
  if (!r || r->check != HandleCheckOf(handle)) return nullptr;
  return r;
}

void ResetFraming(NetWorkRecord& r) {
  ReleaseRingBuffer(&r.recvRing);
  ReleaseRingBuffer(&r.sendRing);
  r.recvExpected = r.recvLength = r.completeBytes = 0;
  r.sendToGo = r.headerToGo = r.sendLength = 0;
}

// A new record in the first free slot, linked into the list; nullptr when full.
NetWorkRecord* NewRecord(int* slotOut) {
  // The last slot stays empty and only ends the search: a table of 8 would hold 7 records, in
  // slots 0 to 6.
  int slot = 0;
  while (slot < kNetWorkTableSize - 1 && g_net.records[slot]) ++slot;
  if (slot == kNetWorkTableSize - 1) {
    WriteLog("空きソケットデータがなかったので accept を拒否しました \n");
    return nullptr;
  }
  auto* r = static_cast<NetWorkRecord*>(AllocMemZeroed(sizeof(NetWorkRecord), "network", __LINE__));
  if (!r) {
    WriteLog("ソケット用のメモリの確保に失敗しました\n");
    return nullptr;
  }
  r->inUse = 1;
  r->socket = INVALID_SOCKET;
  r->framed = g_net.framingOff == 0;
  r->autoClose = g_net.autoCloseOff == 0;
  g_net.records[slot] = r;
  // The node carries handle -1 until Register. Lookup refuses that value, so RecvSocket and
  // SendSocket turn away a record that is only half made.
  AddHandleChainNode(&g_net.first, &r->node, -1, r);
  *slotOut = slot;
  return r;
}

// Gives the record its check and handle value.
int Register(NetWorkRecord* r, int slot) {
  // Comes last, once the socket is ready, so count covers only records that have a handle. The
  // counted argument of DropRecord must follow this: false before Register, true after it.
  r->check = g_net.nextCheck;
  g_net.nextCheck = NextHandleCheck(g_net.nextCheck);
  ++g_net.count;
  int handle = MakeHandleValue(slot, r->check, HandleTypeNetwork);
  r->node.handle = handle;
  return handle;
}

// Takes the closed socket's notifications that are still queued off the network
// window's queue; the others go back in their order. Winsock reuses socket values, so a
// left-over notification would reach the next socket that gets this value. A marker
// posted behind the queued ones ends the walk.
void DiscardQueuedNotifications(SOCKET closed) {
  if (!g_net.window || closed == INVALID_SOCKET) return;
  const WPARAM marker = static_cast<WPARAM>(INVALID_SOCKET);
  // Without the marker the loop below would not end while other sockets have messages queued: it
  // would keep taking them out and posting them again.
  if (!PostMessageA(g_net.window, kSocketNotifyMessage, marker, 0)) return;
  MSG msg;
  while (PeekMessageA(&msg, g_net.window, kSocketNotifyMessage, kSocketNotifyMessage, PM_REMOVE)) {
    if (msg.wParam == marker) return;
    // Posted again, these land behind the marker and are not met twice. With A, B, A and the
    // marker queued and A closed, only B remains.
    if (static_cast<SOCKET>(msg.wParam) != closed) PostMessageA(g_net.window, msg.message, msg.wParam, msg.lParam);
  }
}

// Unlinks, closes and frees a record, emptying its slot when it has one.
void DropRecord(NetWorkRecord* r, int slot, bool counted) {
  if (r->socket != INVALID_SOCKET) {
    // Notifications are cancelled before the close and the queue is swept after it, so that no new
    // one is posted behind the sweep.
    WsAsyncSelect(r->socket, 0);
    WsClose(r->socket);
    DiscardQueuedNotifications(r->socket);
  }
  ReleaseRingBuffer(&r->recvRing);
  ReleaseRingBuffer(&r->sendRing);
  RemoveHandleChainNode(&r->node);
  if (slot >= 0) g_net.records[slot] = nullptr;
  if (counted) --g_net.count;
  FreeMem(r);
}

NetWorkRecord* FindBySocket(SOCKET s) {
  for (HandleChainNode* n = g_net.first.next; n && n != &g_net.last; n = n->next) {
    auto* r = static_cast<NetWorkRecord*>(n->data);
    if (r->socket == s) return r;
  }
  return nullptr;
}

// Guard against re-entry through the messages a call pumps.
struct Reentry {
  int& flag;
  bool entered;
  // entered is read before the flag is raised. A nested guard therefore sees 1, notes that it did
  // not enter, and leaves the flag up for the outer one when it is destroyed.
  explicit Reentry(int& f) : flag(f), entered(f == 0) {
    if (entered) flag = 1;
  }
  ~Reentry() {
    if (entered) flag = 0;
  }
};

// Receives into the ring's free space, up to `want` bytes; the bytes that arrived.
int ReceiveIntoRing(NetWorkRecord& r, int want) {
  // Free space may wrap round the end of the buffer, so it is filled in up to two reads. With want
  // 30 and spans of 10 and 50, the first asks for 10 and the second for 20. The limit of want
  // keeps the next message's header out of the ring.
  int first = 0, second = 0;
  RingBufferFreeSpans(&r.recvRing, &first, &second);
  int arrived = 0;
  int spans[2] = {first, second};
  for (int span : spans) {
    int n = want - arrived < span ? want - arrived : span;
    if (n <= 0) break;
    WrapRingBufferPositions(&r.recvRing);
    int got = WsRecv(r.socket, r.recvRing.buffer + r.recvRing.writePosition, n, 0);
    if (got <= 0) break;
    CommitRingBufferWrite(&r.recvRing, got);
    arrived += got;
    // Going on after a short read would write past the buffer: with 4 of 10 bytes taken only 6
    // remain before its end, yet the next turn would go by the size of the second span. The next
    // pass works the spans out anew.
    if (got < n) break;
  }
  return arrived;
}

// One pass of reading framed messages. false when the handle got its error flag.
bool ReceiveFramed(NetWorkRecord& r) {
  for (;;) {
    // Nothing expected means that the stream stands at a message boundary, so the next four bytes
    // are a length.
    if (r.recvExpected == 0) {
      uint8_t header[4];
      // Only peeked until all four bytes are there: a partial header stays in the socket, and no
      // state has to record it.
      if (WsRecv(r.socket, header, 4, MSG_PEEK) < 4) return true;
      // The lowest byte comes first, so 2C 01 00 00 is 300. The last byte is widened before the
      // shift, which in int would reach the sign bit from 80 hex up.
      uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
      if (length > 0x7FFFFFFFu || ReserveRingBuffer(&r.recvRing, static_cast<int>(length)) != 0) {
        WriteLogFormat("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %u byte)", length);
        r.error = 1;
        return false;
      }
      WsRecv(r.socket, header, 4, 0);
      r.recvLength = static_cast<int>(length);
      r.recvExpected = static_cast<int>(length);
    }
    int arrived = r.recvExpected > 0 ? ReceiveIntoRing(r, r.recvExpected) : 0;
    r.recvExpected -= arrived;
    // Bytes count as readable only when their message is whole. Of a 5-byte message, 3 arrived
    // bytes leave recvExpected at 2 and completeBytes unchanged; the last 2 then add 5 at once.
    bool complete = r.recvExpected == 0;
    if (complete) r.completeBytes += r.recvLength;
    bool zeroLength = complete && r.recvLength == 0;
    // An unfinished message ends the pass, and a later one carries on from recvExpected. A message
    // of length 0 brings no payload but is still progress, so it does not end the loop.
    if (PumpNetWorkMessages(0) != 0 || !complete || (arrived == 0 && !zeroLength)) return true;
  }
}

// Sends header bytes still to go; false when the pass must end.
bool SendHeaderRest(NetWorkRecord& r) {
  if (r.headerToGo == 0) return true;
  // Rebuilt from sendLength at each try, so a header sent in part needs only headerToGo: with 1
  // byte to go, the send starts at header + 3. sendLength must not change until the header is out.
  uint8_t header[4] = {static_cast<uint8_t>(r.sendLength), static_cast<uint8_t>(r.sendLength >> 8),
                       static_cast<uint8_t>(r.sendLength >> 16), static_cast<uint8_t>(r.sendLength >> 24)};
  int sent = WsSend(r.socket, header + 4 - r.headerToGo, r.headerToGo);
  if (sent <= 0) return false;
  r.headerToGo -= sent;
  return r.headerToGo == 0;
}

// Sends payload from the read position (two parts when it wraps); the bytes sent.
int SendPayload(NetWorkRecord& r) {
  RingBuffer& ring = r.sendRing;
  int total = 0;
  // With a ring of 100, a read position of 90 and 30 bytes to go, this sends 10, wraps to 0 and
  // sends 20. The limit is sendToGo and not stored, because bytes queued after the header was
  // fixed belong to the next message.
  while (r.sendToGo > 0) {
    WrapRingBufferPositions(&ring);
    int toEnd = ring.size - ring.readPosition;
    int n = r.sendToGo < toEnd ? r.sendToGo : toEnd;
    int sent = WsSend(r.socket, ring.buffer + ring.readPosition, n);
    if (sent <= 0) break;
    ring.readPosition = (ring.readPosition + sent) % ring.size;
    ring.stored -= sent;
    r.sendToGo -= sent;
    total += sent;
    if (sent < n) break;
  }
  return total;
}

// Everything queued when a message starts goes out as one message: writes of 10 and 20 bytes made
// before the connection leave under a single header of 30. The receiver cannot tell one
// NetWorkSend from the next.
void SendFramed(NetWorkRecord& r) {
  while (r.sendRing.stored > 0 || r.headerToGo > 0) {
    // A send that cannot go on leaves headerToGo and sendToGo as they stand, and the next pass
    // resumes there, header first.
    if (!SendHeaderRest(r)) return;
    if (r.sendToGo == 0) {
      r.sendLength = r.sendRing.stored;
      r.sendToGo = r.sendLength;
      r.headerToGo = 4;
      if (!SendHeaderRest(r)) return;
    }
    int sent = SendPayload(r);
    if (PumpNetWorkMessages(0) != 0 || sent == 0 || r.sendToGo != 0) return;
  }
}

// Common checks of RecvSocket and SendSocket; the record or nullptr (after the log).
NetWorkRecord* CheckedStream(int handle, const Reentry& entry, const char* name) {
  NetWorkRecord* r = Lookup(handle);
  // A nested call leaves here, without a log entry and before the pump, which would otherwise
  // dispatch more events and nest deeper.
  if (!r || r->datagram || !entry.entered) return nullptr;
  PumpNetWorkMessages(0);
  r = Lookup(handle);  // the pump may have closed it
  if (!r || !r->inUse) {
    WriteLogFormat("有効なネットワークハンドルではありません in %s\n", name);
    return nullptr;
  }
  if (r->error) {
    WriteLogFormat("このネットワークハンドルにはエラーが発生しています in %s\n", name);
    return nullptr;
  }
  return r;
}
// Binds the socket to the port (0: a free one) on every IPv4 address; *bound gets the
// address it was given.
bool BindAnyAddress(SOCKET s, int port, sockaddr_in* bound) {
  if (s == INVALID_SOCKET) return false;
  bound->sin_family = AF_INET;
  bound->sin_port = WsHtons(static_cast<u_short>(port));
  bound->sin_addr.s_addr = INADDR_ANY;
  int length = sizeof(*bound);
  sockaddr* a = reinterpret_cast<sockaddr*>(bound);
  return Ws<int(WSAAPI*)(SOCKET, const sockaddr*, int)>(kBind)(s, a, length) == 0 &&
         Ws<int(WSAAPI*)(SOCKET, sockaddr*, int*)>(kGetSockName)(s, a, &length) == 0;
}

// A notification that arrives while its call is already running is kept for later.
void RunOrMarkPending(int guard, int& pending, int (*call)(int), int handle) {
  if (guard) {
    pending = 1;
  } else {
    call(handle);
  }
}
}  // namespace

// Call this before dropping the failed socket: DropRecord makes Winsock calls of its own, which
// may replace the error code logged here.
int LogNetWorkError(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return WriteLogFormat("ネットワークログ。%s[%d]", text, WinsockBound() ? WsLastError() : 0);
}

// Once started, further calls do nothing. The window belongs to the thread that makes the first
// call, and Windows gives its messages to that thread alone, so the pump must run there. nextCheck
// runs on from an earlier session, so that handles kept from then do not simply match new records.
int StartNetWork() {
  if (g_net.started) return 0;
  if (!WinsockBound()) return -1;
  WSADATA data;
  if (Ws<int(WSAAPI*)(WORD, LPWSADATA)>(kStartup)(MAKEWORD(2, 2), &data) != 0) return -1;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA wc{};
  wc.lpfnWndProc = NetWorkWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kWindowClass;
  RegisterClassA(&wc);  // already registered by an earlier start: fine
  HWND window = CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (!window) {
    Ws<int(WSAAPI*)()>(kCleanup)();
    return -1;
  }
  g_net.window = window;
  g_net.windowDestroyed = 0;
  g_net.listener = nullptr;
  g_net.count = 0;
  std::memset(g_net.records, 0, sizeof(g_net.records));
  InitHandleChain(&g_net.first, &g_net.last);
  g_net.started = 1;
  return 0;
}

// Port 0 lets the system choose, and GetListenNetWorkPort then reports the port that was read
// back. Only one listener exists at a time: a second call fails until StopListenNetWork.
int StartListenNetWork(int port) {
  if (port < 0 || port > 0xFFFF || StartNetWork() != 0 || g_net.listener) return -1;
  auto* r = static_cast<NetWorkRecord*>(AllocMemZeroed(sizeof(NetWorkRecord), "network", __LINE__));
  if (!r) return WriteLog("ソケット用のメモリの確保に失敗しました\n");
  r->inUse = 1;
  r->socket = WsSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  AddHandleChainNode(&g_net.first, &r->node, -1, r);
  sockaddr_in address{};
  bool ok = BindAnyAddress(r->socket, port, &address) &&
            Ws<int(WSAAPI*)(SOCKET, int)>(kListen)(r->socket, SOMAXCONN) == 0 && WsAsyncSelect(r->socket, FD_ACCEPT) == 0;
  if (!ok) {
    LogNetWorkError("listenの準備に失敗しました");
    DropRecord(r, -1, false);
    return -1;
  }
  g_net.listenPort = WsHtons(address.sin_port);  // htons and ntohs are the same swap
  g_net.listener = r;
  return 0;
}

int StopListenNetWork() {
  if (!g_net.listener) return -1;
  DropRecord(g_net.listener, -1, false);
  g_net.listener = nullptr;
  g_net.listenPort = 0;
  return 0;
}

int GetListenNetWorkPort() { return g_net.listener ? g_net.listenPort : -1; }

int AcceptNetWork() {
  if (!g_net.started || !g_net.listener) return -1;
  // Dispatching a queued FD_ACCEPT here runs this function again inside itself. If that inner call
  // takes the only waiting connection, the outer accept finds none and returns -1.
  PumpNetWorkMessages(0);
  if (!g_net.listener) return -1;
  int slot = -1;
  NetWorkRecord* r = NewRecord(&slot);
  if (!r) return -1;
  r->connected = 1;
  r->accepted = 1;
  r->ipv6 = g_net.listener->ipv6;
  if (r->framed) ResetFraming(*r);
  sockaddr_in6 peer{};
  int length = r->ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  r->socket = Ws<SOCKET(WSAAPI*)(SOCKET, sockaddr*, int*)>(kAccept)(g_net.listener->socket, reinterpret_cast<sockaddr*>(&peer), &length);
  if (r->socket == INVALID_SOCKET) {
    LogNetWorkError("acceptに失敗しました");
    DropRecord(r, slot, false);
    return -1;
  }
  if (r->ipv6) {
    std::memcpy(r->peer.v6, &peer.sin6_addr, sizeof(r->peer.v6));
    r->peerPort = peer.sin6_port;
  } else {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    std::memcpy(r->peer.v4, &v4.sin_addr, 4);
    r->peerPort = v4.sin_port;
  }
  // An accepted socket starts with the listener's event selection, FD_ACCEPT alone, so it needs
  // its own before data is reported. Data that has already arrived is reported by this call.
  if (WsAsyncSelect(r->socket, kStreamEvents) != 0) {
    WriteLog("WSAAsyncSelectのエラー in AcceptNetWork");
    DropRecord(r, slot, false);
    return -1;
  }
  return Register(r, slot);
}

int ConnectNetWork(const char* address, int port) {
  if (!address || port <= 0 || port > 0xFFFF || StartNetWork() != 0) return -1;
  // Only numeric IPv4 addresses pass, since inet_addr looks up no names. The all-ones broadcast
  // address has the same value as INADDR_NONE and is refused as well.
  unsigned long ip = Ws<unsigned long(WSAAPI*)(const char*)>(kInetAddr)(address);
  if (ip == INADDR_NONE) return -1;
  int slot = -1;
  NetWorkRecord* r = NewRecord(&slot);
  if (!r) return -1;
  if (r->framed) ResetFraming(*r);
  r->socket = WsSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = WsHtons(static_cast<u_short>(port));
  peer.sin_addr.s_addr = ip;
  std::memcpy(r->peer.v4, &ip, 4);
  r->peerPort = peer.sin_port;
  // Registered before connecting, so the connect's completion arrives as FD_CONNECT.
  if (r->socket == INVALID_SOCKET || WsAsyncSelect(r->socket, kStreamEvents | FD_CONNECT) != 0) {
    LogNetWorkError("connectの準備に失敗しました");
    DropRecord(r, slot, false);
    return -1;
  }
  int result = Ws<int(WSAAPI*)(SOCKET, const sockaddr*, int)>(kConnect)(r->socket, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
  // A connect under way on a non-blocking socket reports WSAEWOULDBLOCK, so the handle is returned
  // before the outcome is known. Data given to NetWorkSend meanwhile waits in the ring until
  // FD_WRITE follows the connection.
  if (result != 0 && WsLastError() != WSAEWOULDBLOCK) {
    LogNetWorkError("connectに失敗しました");
    DropRecord(r, slot, false);
    return -1;
  }
  if (result == 0) r->connected = 1;
  return Register(r, slot);
}

int MakeUdpSocket(int port) {
  if (port < 0 || port > 0xFFFF || StartNetWork() != 0) return -1;
  int slot = -1;
  NetWorkRecord* r = NewRecord(&slot);
  if (!r) return -1;
  r->datagram = 1;
  r->socket = WsSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in address{};
  bool ok = BindAnyAddress(r->socket, port, &address) && WsAsyncSelect(r->socket, FD_READ | FD_WRITE) == 0;
  if (!ok) {
    LogNetWorkError("UDPソケットの準備に失敗しました");
    DropRecord(r, slot, false);
    return -1;
  }
  r->peerPort = address.sin_port;  // a datagram socket keeps its own port here
  return Register(r, slot);
}

uintptr_t GetNetWorkSocket(int handle) {
  NetWorkRecord* r = Lookup(handle);
  return r ? static_cast<uintptr_t>(r->socket) : static_cast<uintptr_t>(INVALID_SOCKET);
}

int GetUdpSocketPort(int handle) {
  NetWorkRecord* r = Lookup(handle);
  return r && r->datagram ? WsHtons(r->peerPort) : -1;
}

int NetWorkSendUdp(int handle, const char* address, int port, const void* data, int length) {
  NetWorkRecord* r = Lookup(handle);
  if (!r || !r->datagram || !address || port <= 0 || port > 0xFFFF || length < 0 || (length > 0 && !data)) return -1;
  unsigned long ip = Ws<unsigned long(WSAAPI*)(const char*)>(kInetAddr)(address);
  if (ip == INADDR_NONE) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = WsHtons(static_cast<u_short>(port));
  to.sin_addr.s_addr = ip;
  // Datagrams are not queued: if the socket cannot take one now, the result is -1 and trying again
  // is up to the caller. Length 0 sends an empty datagram.
  int sent = Ws<int(WSAAPI*)(SOCKET, const char*, int, int, const sockaddr*, int)>(kSendTo)(
      r->socket, static_cast<const char*>(data), length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  if (sent < 0) return -1;
  r->writeReady = 0;
  return sent;
}

int CheckNetWorkRecvUdp(int handle) {
  NetWorkRecord* r = Lookup(handle);
  if (!r || !r->datagram) return -1;
  // FD_READ raises this flag, so it can turn to 1 only while messages are pumped; the socket
  // itself is not asked.
  return r->readReady;
}

int NetWorkRecvUdp(int handle, int* port, void* buffer, int length, int peek) {
  NetWorkRecord* r = Lookup(handle);
  if (!r || !r->datagram || length < 0 || (length > 0 && !buffer)) return -1;
  sockaddr_in from{};
  int fromLength = sizeof(from);
  int got = Ws<int(WSAAPI*)(SOCKET, char*, int, int, sockaddr*, int*)>(kRecvFrom)(
      r->socket, static_cast<char*>(buffer), length, peek ? MSG_PEEK : 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (got < 0) {
    int error = WsLastError();
    if (error == WSAEWOULDBLOCK) {
      r->readReady = 0;
      // The caller cannot tell this 0 from an empty datagram that was received.
      return 0;
    }
    if (error != WSAEMSGSIZE) return -1;
    got = length;  // the datagram was longer than the buffer: the rest is gone
  }
  if (!peek) r->readReady = 0;  // the socket reports again when more is waiting
  if (port) *port = WsHtons(from.sin_port);
  return got;
}

int TakeAcceptedNetWork() {
  // Goes by slot and not by time of arrival, and gives each accepted handle out once; repeat until
  // -1 to get them all.
  for (int i = 0; i < kNetWorkTableSize; ++i) {
    NetWorkRecord* r = g_net.records[i];
    if (r && r->accepted && !r->announced) {
      r->announced = 1;
      return r->node.handle;
    }
  }
  return -1;
}

int GetNetWorkConnectState(int handle) {
  NetWorkRecord* r = Lookup(handle);
  if (!r) return -1;
  // 0 covers a connect still under way, a failed one and a peer that has gone.
  return r->connected && !r->error ? 1 : 0;
}

int NetWorkSend(int handle, const void* data, int length) {
  NetWorkRecord* r = Lookup(handle);
  if (!r || r->datagram || !r->framed || length < 0 || (length > 0 && !data)) return -1;
  // Success means that the bytes are in the ring, not that they were sent. What SendSocket cannot
  // pass on now is left for a later pass.
  if (WriteRingBuffer(&r->sendRing, data, length) != 0) return -1;
  if (r->connected) SendSocket(handle);
  return 0;
}

int GetNetWorkDataLength(int handle) {
  NetWorkRecord* r = Lookup(handle);
  return r ? r->completeBytes : -1;
}

int NetWorkRecv(int handle, void* buffer, int length, int peek) {
  NetWorkRecord* r = Lookup(handle);
  if (!r || length < 0 || (length > 0 && !buffer)) return -1;
  // Capped at whole messages, so bytes of one still arriving are not handed out. Boundaries are
  // not kept: after messages of 5 and 7 bytes, a read of 10 returns 10 and leaves 2.
  int n = length < r->completeBytes ? length : r->completeBytes;
  if (ReadRingBuffer(&r->recvRing, buffer, n, peek) != 0) return -1;
  if (!peek) r->completeBytes -= n;
  return n;
}

int CloseNetWork(int handle) {
  NetWorkRecord* r = Lookup(handle);
  if (!r) return -1;
  return r->datagram ? DeleteUdpNetWorkHandle(handle) : DisconnectNetWorkHandle(handle);
}

int RecvSocket(int handle) {
  // Must come before the pump in CheckedStream, so that read events dispatched there find the
  // guard up and are marked pending.
  Reentry entry(g_net.inRecv);
  NetWorkRecord* r = CheckedStream(handle, entry, "RecvSocket");
  if (!r) return -1;
  if (!r->framed) return 0;  // unframed streams are the application's own
  // The pumps inside the pass may take a read notification that the guard refused;
  // Winsock sends no other until the next read, so the pass runs again for it.
  do {
    r->recvPending = 0;
    if (!ReceiveFramed(*r)) return -1;
    r = Lookup(handle);
  } while (r && r->recvPending && !r->error);
  return 0;
}

int SendSocket(int handle) {
  Reentry entry(g_net.inSend);
  NetWorkRecord* r = CheckedStream(handle, entry, "SendSocket");
  if (!r) return -1;
  if (!r->framed) return 0;
  do {
    r->sendPending = 0;
    SendFramed(*r);
    r = Lookup(handle);
  } while (r && r->sendPending && !r->error);
  return 0;
}

intptr_t DispatchSocketEvent(uintptr_t socket, intptr_t eventWord) {
  NetWorkRecord* r = FindBySocket(static_cast<SOCKET>(socket));
  if (!r) {
    WriteLog("通信エラー No.1\n");
    return 0;
  }
  int event = static_cast<int>(eventWord & 0xFFFF);
  int error = static_cast<int>((eventWord >> 16) & 0xFFFF);
  if (r->datagram) {
    if (event == FD_READ) r->readReady = 1;
    if (event == FD_WRITE) r->writeReady = 1;
    return 1;
  }
  int handle = r->node.handle;
  switch (event) {
    case FD_READ: RunOrMarkPending(g_net.inRecv, r->recvPending, RecvSocket, handle); break;
    case FD_WRITE: RunOrMarkPending(g_net.inSend, r->sendPending, SendSocket, handle); break;
    case FD_ACCEPT: return AcceptNetWork();
    case FD_CONNECT:
      if (!error) {
        r->connected = 1;
      } else {
        // A connection that could not be made is closed by the next close-check pump.
        r->error = 1;
      }
      break;
    case FD_CLOSE:
      // Whatever arrived before the close is still read.
      if (r->connected && !r->error) RecvSocket(handle);
      r = Lookup(handle);
      if (r) r->connected = r->closing = 0;
      break;
    default:
      break;
  }
  return 1;
}

// Waits up to a second for a half-received message, then up to a second for the send ring to
// empty, so the caller may be held for about two seconds. An error, a gone peer or a destroyed
// window ends either wait early. Whatever is still unsent or unread is lost with the record.
int DisconnectNetWorkHandle(int handle) {
  NetWorkRecord* r = Lookup(handle);
  if (!r || r->datagram || !r->inUse) return -1;
  PumpNetWorkMessages(0);
  int start = GetMillisecondCount();
  // The rest of a message comes only from a peer still there: once it has gone (its
  // close already read whatever arrived) there is nothing to wait for.
  while ((r = Lookup(handle)) && r->recvExpected > 0 && !r->error && r->connected &&
         GetMillisecondCount() - start < 1000 && PumpNetWorkMessages(0) == 0) {
    RecvSocket(handle);
    PlatformSleep(1);
  }
  start = GetMillisecondCount();
  while ((r = Lookup(handle)) && r->sendRing.stored > 0 && !r->error && r->connected &&
         GetMillisecondCount() - start < 1000 && PumpNetWorkMessages(0) == 0) {
    SendSocket(handle);
    PlatformSleep(1);
  }
  r = Lookup(handle);
  if (!r) return -1;
  DropRecord(r, HandleSlotOf(handle), true);
  return 0;
}

int DeleteUdpNetWorkHandle(int handle) {
  NetWorkRecord* r = Lookup(handle);
  if (!r || !r->datagram) return -1;
  DropRecord(r, HandleSlotOf(handle), true);
  return 0;
}

int PumpNetWorkMessages(int flag) {
  if (!g_net.window || !g_net.started) return 0;
  // Only flag 1 closes or resumes records. The receive, send and disconnect code pumps with 0, so
  // that the record it is working on is not closed by this loop. A record in error closes without
  // delay, because both waits in DisconnectNetWorkHandle stop at an error.
  if (flag == 1) {
    for (int i = 0; i < kNetWorkTableSize - 1; ++i) {
      NetWorkRecord* r = g_net.records[i];
      if (!r || !r->inUse) continue;
      bool peerGone = !r->datagram && !r->connected && r->closing && r->autoClose;
      if (r->error || peerGone) {
        CloseNetWork(r->node.handle);
      } else if (r->recvPending && !g_net.inRecv) {
        // Refused while another handle was being read.
        RecvSocket(r->node.handle);
      } else if (r->sendPending && !g_net.inSend) {
        SendSocket(r->node.handle);
      }
    }
  }
  MSG msg;
  // WM_CLOSE destroys the window inside this loop, so the flag is tested before each look at the
  // queue. The -1 returned afterwards tells waiting callers to give up.
  while (!g_net.windowDestroyed && PeekMessageA(&msg, g_net.window, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return g_net.windowDestroyed ? -1 : 0;
}

int EndNetWork() {
  if (!g_net.started) return 0;
  WriteLog("ネットワーク関連の終了処理を行います \n");
  // Connections go first, while the window and Winsock still work, because closing one pumps
  // messages and may send the rest of its data. started is cleared only after the last pump, which
  // would do nothing without it.
  for (int i = 0; i < kNetWorkTableSize; ++i) {
    NetWorkRecord* r = g_net.records[i];
    if (r) CloseNetWork(r->node.handle);
  }
  StopListenNetWork();
  // Posted rather than sent, so WM_CLOSE queues behind the notifications already there and the
  // pump on the next line handles those first.
  PostMessageA(g_net.window, WM_CLOSE, 0, 0);
  PumpNetWorkMessages(0);
  if (!g_net.windowDestroyed) DestroyWindow(g_net.window);
  g_net.window = nullptr;
  std::memset(g_net.records, 0, sizeof(g_net.records));
  g_net.count = 0;
  Ws<int(WSAAPI*)()>(kCleanup)();
  g_net.started = 0;
  WriteLog("ネットワーク関連の終了処理は完了しました\n");
  return 0;
}
