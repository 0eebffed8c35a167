// Network handles over loopback, the IME and typed characters through the window
// procedure, the clipboard, the window menu, the toolbar and the cursor, on one engine
// started for the suite with a real window under Xvfb.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <imm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "engine/system/message_pump.h"
#include "engine/system/network.h"
#include "engine/system/text_input.h"
#include "engine/system/window_extras.h"
#include "tests/support/leak_watch.h"
#include "tests/system/engine_test_env.h"

namespace {

// Filled by RecordCaption, which the engine calls through menuNameCallback; the menu test clears
// it just before its command so that what it finds came from that command alone.
std::vector<std::string> g_captions;
void RecordCaption(const char* caption, int) { g_captions.emplace_back(caption); }

// The engine, its window and SystemState() are shared by the whole suite, so what a test changes
// is still there for the next one. Tests that alter the menu, the toolbar, the window scale or the
// IME setting therefore put it back before they end.
class Periphery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Made before the engine starts and deleted only after EndEngine, because the tests read the
    // engine's log through it while the engine runs.
    dir_ = new EngineTestDir;
    PrepareWindowedStart("KvPeriphery");
    // The menu has to be in SystemState() before InitEngine. It holds two top entries, File and
    // Help, and a popup with Open, a separator and Exit; the menu test counts on these ids and on
    // this order.
    HMENU file = CreatePopupMenu();
    AppendMenuA(file, MF_STRING, 101, "Open");
    AppendMenuA(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(file, MF_STRING, 102, "Exit");
    HMENU bar = CreateMenu();
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "File");
    AppendMenuA(bar, MF_STRING, 103, "Help");
    SystemState().windowMenu = bar;
    SystemState().menuInUse = 1;
    SystemState().menuNameCallback = RecordCaption;
    ASSERT_EQ(InitEngine(), 0);
  }
  static void TearDownTestSuite() {
    // Cleared first, so that nothing the engine does while it ends can reach the recorder.
    SystemState().menuNameCallback = nullptr;
    EndEngine();
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // Works off what the previous test left in the queue: at most 20 passes, fewer when a pass
    // returns non-zero.
    for (int i = 0; i < 20 && ProcessEngineMessages() == 0; ++i) {
    }
    // An engine already told to quit would make each later check fail for a reason of its own, so
    // the test stops here instead.
    ASSERT_EQ(SystemState().quit, 0);
  }
  static HWND Window() { return static_cast<HWND>(SystemState().window); }

  // Runs message passes until `done` holds: at most `limit` passes and 5 seconds.
  static bool PumpUntil(const std::function<bool()>& done, int limit = 5000) {
    auto start = std::chrono::steady_clock::now();
    // The condition is tested before each pass, so one that already holds costs no pass, and once
    // more after the loop, so that the last pass counts too. A condition that is always false
    // turns this into a plain wait: with a limit of 30 it runs 30 passes, unless the 5 seconds end
    // first.
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      // The pass limit alone does not bound the time, since Sleep(1) may last a whole timer tick:
      // 5000 passes of 15 ms would take 75 seconds.
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) break;
      ProcessEngineMessages();
      Sleep(1);
    }
    return done();
  }
  // Static because SetUpTestSuite and TearDownTestSuite are, and both run outside any single test
  // object.
  static EngineTestDir* dir_;
};
EngineTestDir* Periphery::dir_ = nullptr;

// ---- network -------------------------------------------------------------------------

struct Connection {
  // -1 means no handle yet; Connect relies on it to know whether the accepted side is still to be
  // taken.
  int client = -1, server = -1;
};

// A listening port and a connected pair over 127.0.0.1.
class Network : public Periphery {
 protected:
  // The base class drains old messages first, then the leak watch starts, and only then is the
  // port opened, so that the listening socket falls within what TearDown checks.
  void SetUp() override {
    Periphery::SetUp();
    leaks_.Restart();
    // Port 0 leaves the choice to the system, which keeps runs side by side from colliding; the
    // number actually given is asked for afterwards.
    ASSERT_EQ(StartListenNetWork(0), 0);
    port_ = GetListenNetWorkPort();
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    // The result is not checked, because a test may have stopped listening itself, as
    // BadHandlesAndAddressesFail does. It comes before the leak check so that the listening socket
    // is not counted as left over.
    StopListenNetWork();
    leaks_.Check();
  }
  Connection Connect() {
    Connection c;
    c.client = ConnectNetWork("127.0.0.1", port_);
    EXPECT_NE(c.client, -1);
    // Both ends live on this one thread, so the same passes must serve the accept and the connect,
    // in whichever order they finish. The accepted handle is taken only while none is held, so a
    // later pass cannot overwrite it with -1.
    EXPECT_TRUE(PumpUntil([&] {
      if (c.server == -1) c.server = TakeAcceptedNetWork();
      return c.server != -1 && GetNetWorkConnectState(c.client) == 1;
    }));
    return c;
  }
  // A plain Winsock client for bytes the engine would never send itself.
  SOCKET RawClient() {
    // Winsock counts its startups per process: this one is matched by the WSACleanup in CloseRaw,
    // so each RawClient needs exactly one CloseRaw.
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This blocking connect returns although no pass runs meanwhile: the system completes the
    // handshake for a listening socket before the program accepts it.
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    // Without this, Winsock may hold back a small send to join it with the next one, and the tests
    // that send a message in pieces need each piece to leave at once.
    BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof(noDelay));
    return s;
  }
  void CloseRaw(SOCKET s) {
    closesocket(s);
    WSACleanup();
  }
  int port_ = 0;
  LeakWatch leaks_;
};

// Sends two messages one way and one back, then closes one end and follows what each handle
// reports about the loss.
TEST_F(Network, FramedDataGoesBothWaysAndTheLossIsSeen) {
  Connection c = Connect();
  std::string big(300000, '\0');
  // The bytes run 7, 38, 69 and so on and repeat only after 256, passing through each byte value
  // including zero. A piece lost, swapped or cut at a zero byte would show in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  ASSERT_EQ(NetWorkSend(c.client, "hello", 5), 0);
  ASSERT_EQ(NetWorkSend(c.client, big.data(), static_cast<int>(big.size())), 0);
  // Only payload is counted, 5 + 300000 = 300005; the length put before each message is not part
  // of it.
  const int total = 5 + static_cast<int>(big.size());
  ASSERT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(c.server) == total; }))
      << GetNetWorkDataLength(c.server);
  std::string got(static_cast<size_t>(total), '\0');
  // The last argument 1 reads without taking, so the same five bytes come again at the start of
  // the next read.
  EXPECT_EQ(NetWorkRecv(c.server, &got[0], 5, 1), 5);
  EXPECT_EQ(got.substr(0, 5), "hello");
  // Asks for 300015 bytes while 300005 wait: the call gives what is there. It also shows that one
  // read runs across the border between the two messages.
  EXPECT_EQ(NetWorkRecv(c.server, &got[0], total + 10, 0), total);
  EXPECT_EQ(got, "hello" + big);
  EXPECT_EQ(GetNetWorkDataLength(c.server), 0);

  ASSERT_EQ(NetWorkSend(c.server, "pong", 4), 0);
  char reply[8] = {};
  ASSERT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(c.client) == 4; }));
  // Four bytes arrive without a terminator; the zeros the buffer began with end the string.
  EXPECT_EQ(NetWorkRecv(c.client, reply, sizeof(reply), 0), 4);
  EXPECT_STREQ(reply, "pong");

  ASSERT_EQ(CloseNetWork(c.client), 0);
  // The two ends differ: the handle closed here is gone and reports -1, while the other reports 0,
  // a lost peer, and stays a valid handle until it is closed itself. That is why its first close
  // gives 0 and its second -1.
  EXPECT_EQ(GetNetWorkConnectState(c.client), -1);
  EXPECT_TRUE(PumpUntil([&] { return GetNetWorkConnectState(c.server) == 0; })) << "peer gone";
  EXPECT_EQ(NetWorkSend(c.client, "x", 1), -1);
  EXPECT_EQ(CloseNetWork(c.server), 0);
  EXPECT_EQ(CloseNetWork(c.server), -1);
}

// Builds the stream by hand, a four-byte length and then the payload in three sends, to see that
// the engine reports no data until the whole message is in.
TEST_F(Network, AMessageSplitOverPacketsCompletesOnlyWithItsLastByte) {
  SOCKET raw = RawClient();
  int server = -1;
  // The accept is asked for only while server is -1; once a handle is taken, the expression keeps
  // giving that one.
  ASSERT_TRUE(PumpUntil([&] { return (server = server == -1 ? TakeAcceptedNetWork() : server) != -1; }));
  // The payload length, lowest byte first: 9 for the three parts of three bytes.
  const unsigned char header[4] = {9, 0, 0, 0};
  ASSERT_EQ(send(raw, reinterpret_cast<const char*>(header), 4, 0), 4);
  const char* parts[] = {"abc", "def", "ghi"};
  for (int i = 0; i < 3; ++i) {
    // Thirty passes give the engine time to read what was sent before the length is checked. In
    // the first round only the header has gone out, then three and six of the nine bytes, and the
    // answer must be 0 each time.
    PumpUntil([] { return false; }, 30);
    EXPECT_EQ(GetNetWorkDataLength(server), 0) << "incomplete after part " << i;
    ASSERT_EQ(send(raw, parts[i], 3, 0), 3);
  }
  ASSERT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(server) == 9; }));
  // One byte longer than the message and zeroed, so that the nine bytes end as a string.
  char got[10] = {};
  EXPECT_EQ(NetWorkRecv(server, got, 9, 0), 9);
  EXPECT_STREQ(got, "abcdefghi");
  CloseRaw(raw);
  EXPECT_TRUE(PumpUntil([&] { return GetNetWorkConnectState(server) == 0; }));
  EXPECT_EQ(CloseNetWork(server), 0);
}

// A peer that leaves in the middle of a message: the part that came is never a message,
// and closing the handle does not wait for the rest (it waited its whole second).
TEST_F(Network, ClosingAfterThePeerLeftMidMessageDoesNotWait) {
  SOCKET raw = RawClient();
  int server = -1;
  ASSERT_TRUE(PumpUntil([&] { return (server = server == -1 ? TakeAcceptedNetWork() : server) != -1; }));
  const unsigned char header[4] = {9, 0, 0, 0};
  ASSERT_EQ(send(raw, reinterpret_cast<const char*>(header), 4, 0), 4);
  ASSERT_EQ(send(raw, "abc", 3, 0), 3);
  // Lets the header and the three bytes be read before the peer's close arrives, so that the
  // engine really holds a message with six bytes still to come.
  PumpUntil([] { return false; }, 30);
  CloseRaw(raw);
  ASSERT_TRUE(PumpUntil([&] { return GetNetWorkConnectState(server) == 0; })) << "peer gone";
  // Losing the peer does not turn the three bytes into data for the reader.
  EXPECT_EQ(GetNetWorkDataLength(server), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CloseNetWork(server), 0);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("close after the peer left mid-message: %lld ms\n", static_cast<long long>(ms));
  // Half of the second such a close would last if it waited, which leaves a slow machine some
  // room.
  EXPECT_LT(ms, 500) << "the close waited for a message whose sender is gone";
}

// A length that cannot be buffered ends the connection from the engine's side, with a line in the
// log.
TEST_F(Network, AnImpossibleLengthClosesTheHandleWithAMessage) {
  SOCKET raw = RawClient();
  int server = -1;
  ASSERT_TRUE(PumpUntil([&] { return (server = server == -1 ? TakeAcceptedNetWork() : server) != -1; }));
  // Empties the collected log text, so that the message found below was written by this test.
  dir_->ClearPieces();
  const unsigned char header[4] = {0, 0, 0, 0x80};  // 2^31
  ASSERT_EQ(send(raw, reinterpret_cast<const char*>(header), 4, 0), 4);
  // The state goes to -1 and not to 0: the engine has released the handle itself, so the test has
  // none to close, and the leak check in TearDown still applies.
  EXPECT_TRUE(PumpUntil([&] { return GetNetWorkConnectState(server) == -1; })) << "closed by the pump";
  EXPECT_NE(dir_->Pieces().find("受信データを保存するリングバッファのリサイズに失敗しました"), std::string::npos);
  CloseRaw(raw);
}

// Notifications Winsock queued before a socket was closed are for that socket alone: a
// socket made later may get the same value. Closing a datagram handle pumps nothing
// first, so what was queued is still there when it closes.
TEST_F(Network, QueuedNotificationsOfAClosedSocketReachNoOtherSocket) {
  // The engine's network window is message-only, so it is not found among the ordinary top-level
  // windows and has to be looked up under HWND_MESSAGE.
  HWND net = FindWindowExA(HWND_MESSAGE, nullptr, "KorvexNetWorkWindow", nullptr);
  ASSERT_NE(net, nullptr);
  const int closing = MakeUdpSocket(0), staying = MakeUdpSocket(0);
  ASSERT_NE(closing, -1);
  ASSERT_NE(staying, -1);
  // Handles whatever making the sockets queued, so that the queue holds little besides the four
  // messages posted next.
  PumpNetWorkMessages(0);
  // Both values are noted while the handles are open, because a closed handle no longer gives its
  // socket, as the check near the end shows.
  const uintptr_t closed = GetNetWorkSocket(closing), kept = GetNetWorkSocket(staying);
  // The two sockets' messages alternate, so the close has to pick its own out from between the
  // others instead of emptying the queue or cutting it at one point.
  PostMessageA(net, kSocketNotifyMessage, closed, FD_READ);
  PostMessageA(net, kSocketNotifyMessage, kept, FD_WRITE);
  PostMessageA(net, kSocketNotifyMessage, closed, FD_WRITE);
  PostMessageA(net, kSocketNotifyMessage, kept, FD_READ);
  ASSERT_EQ(CloseNetWork(closing), 0);
  // Winsock may add its own notifications for the socket that stays.
  int ofClosed = 0;
  std::vector<intptr_t> ofKept;
  MSG msg;
  // Looks at this one message only and passes each on after counting it, so the socket that stays
  // is still served.
  while (PeekMessageA(&msg, net, kSocketNotifyMessage, kSocketNotifyMessage, PM_REMOVE)) {
    if (msg.wParam == closed) ++ofClosed;
    if (msg.wParam == kept) ofKept.push_back(msg.lParam);
    DispatchMessageA(&msg);
  }
  EXPECT_EQ(ofClosed, 0) << "the closed socket's notifications stay queued for its value";
  // Seeks an FD_WRITE and then an FD_READ somewhere after it, which allows for notifications
  // Winsock adds in between. When no FD_WRITE is left, the second search starts at the end and
  // fails as well.
  const auto write = std::find(ofKept.begin(), ofKept.end(), FD_WRITE);
  EXPECT_NE(std::find(write, ofKept.end(), FD_READ), ofKept.end()) << "the other socket's, in their order";
  EXPECT_EQ(GetNetWorkSocket(closing), static_cast<uintptr_t>(INVALID_SOCKET));
  EXPECT_EQ(CloseNetWork(staying), 0);
}

// Each call gets an argument it has to refuse: handles that were not made, unusable addresses, a
// second listen, a null buffer. The failure must be told by the return value, with nothing left
// behind for the leak check.
TEST_F(Network, BadHandlesAndAddressesFail) {
  char buffer[4];
  EXPECT_EQ(NetWorkSend(-1, "x", 1), -1);
  EXPECT_EQ(NetWorkRecv(0x30000005, buffer, 4, 0), -1);
  EXPECT_EQ(GetNetWorkDataLength(12345), -1);
  EXPECT_EQ(RecvSocket(-1), -1);
  EXPECT_EQ(SendSocket(0x30007FFF), -1);
  EXPECT_EQ(CloseNetWork(0x3FFFFFFF), -1);
  EXPECT_EQ(ConnectNetWork("not an address", port_), -1);
  EXPECT_EQ(ConnectNetWork("127.0.0.1", 0), -1);
  EXPECT_EQ(ConnectNetWork(nullptr, port_), -1);
  EXPECT_EQ(StartListenNetWork(0), -1) << "already listening";
  // A notification for a socket value the engine does not know is passed over with 0.
  EXPECT_EQ(DispatchSocketEvent(0xBAD, FD_READ), 0);
  // These two need live handles, so that it is the null buffer and not the handle that gets
  // refused.
  Connection c = Connect();
  EXPECT_EQ(NetWorkSend(c.client, nullptr, 3), -1);
  EXPECT_EQ(NetWorkRecv(c.server, nullptr, 3, 0), -1);
  EXPECT_EQ(CloseNetWork(c.client), 0);
  EXPECT_EQ(CloseNetWork(c.server), 0);

  // A refused connection does not wait for ever: the pump closes its handle.
  ASSERT_EQ(StopListenNetWork(), 0);
  int refused = ConnectNetWork("127.0.0.1", port_);
  // The attempt itself succeeds and gives a handle; the refusal is only learnt in a later pass.
  // Since that pass releases the handle, no close follows.
  ASSERT_NE(refused, -1);
  EXPECT_TRUE(PumpUntil([&] { return GetNetWorkConnectState(refused) == -1; }));
}

// Two datagram sockets in one process: a sends, b receives, and the port b sees must be the one a
// was given.
TEST_F(Network, DatagramsArriveWithTheirSendersPort) {
  int a = MakeUdpSocket(0), b = MakeUdpSocket(0);
  ASSERT_NE(a, -1);
  ASSERT_NE(b, -1);
  const int portA = GetUdpSocketPort(a), portB = GetUdpSocketPort(b);
  ASSERT_GT(portB, 0);
  // A datagram send returns the number of bytes sent, where NetWorkSend returns 0 for success.
  EXPECT_EQ(NetWorkSendUdp(a, "127.0.0.1", portB, "ping", 4), 4);
  ASSERT_TRUE(PumpUntil([&] { return CheckNetWorkRecvUdp(b) == 1; }));
  char got[16] = {};
  int from = 0;
  // Read first without taking and then taken, so the second call has to give the same four bytes.
  EXPECT_EQ(NetWorkRecvUdp(b, &from, got, sizeof(got), 1), 4);
  EXPECT_EQ(NetWorkRecvUdp(b, &from, got, sizeof(got), 0), 4);
  EXPECT_STREQ(got, "ping");
  EXPECT_EQ(from, portA);
  // An empty queue gives 0, which is no error; -1 is kept for handles that are not valid, as the
  // checks after the close show.
  EXPECT_EQ(NetWorkRecvUdp(b, nullptr, got, sizeof(got), 0), 0) << "nothing more waits";

  EXPECT_EQ(NetWorkSendUdp(a, "127.0.0.1", portB, "0123456789", 10), 10);
  ASSERT_TRUE(PumpUntil([&] { return CheckNetWorkRecvUdp(b) == 1; }));
  // Cleared so that nothing of the earlier text can pass for the new one, and so that the four
  // bytes end as a string.
  std::memset(got, 0, sizeof(got));
  EXPECT_EQ(NetWorkRecvUdp(b, nullptr, got, 4, 0), 4) << "cut to the buffer";
  EXPECT_STREQ(got, "0123");

  EXPECT_EQ(NetWorkSendUdp(a, "nowhere", portB, "x", 1), -1);
  EXPECT_EQ(NetWorkSendUdp(b, "127.0.0.1", 0, "x", 1), -1);
  EXPECT_EQ(NetWorkSend(a, "x", 1), -1) << "no stream";
  EXPECT_EQ(CloseNetWork(a), 0);
  EXPECT_EQ(CloseNetWork(b), 0);
  EXPECT_EQ(CheckNetWorkRecvUdp(b), -1);
  EXPECT_EQ(DeleteUdpNetWorkHandle(b), -1);
}

// ---- typed characters and the IME ----------------------------------------------------

TEST_F(Periphery, TypedCharactersReachTheActiveKeyInput) {
  LeakWatch leaks;
  int h = MakeKeyInput(16, 1, 0, 0, 0);
  ASSERT_NE(h, -1);
  ASSERT_EQ(SetActiveKeyInput(h), 0);
  // SendMessage calls the window procedure directly and returns when it is done; the typed text
  // gets into the input string in the message pass that follows.
  SendMessageA(Window(), WM_CHAR, 'a', 0);
  SendMessageA(Window(), WM_CHAR, 'b', 0);
  // Moves the cursor between a and b, so X goes in there and the text becomes aXb. Were keys and
  // characters handled separately, X would end up last.
  SendMessageA(Window(), WM_KEYDOWN, VK_LEFT, 0);
  SendMessageA(Window(), WM_CHAR, 'X', 0);
  ProcessEngineMessages();
  char text[32] = {};
  EXPECT_EQ(GetKeyInputText(h, text, sizeof(text)), 3);
  EXPECT_STREQ(text, "aXb");
  // The line feed ends the input instead of being added to it.
  SendMessageA(Window(), WM_CHAR, '\n', 0);
  ProcessEngineMessages();
  EXPECT_EQ(CheckKeyInputEnded(h), 1);
  EXPECT_EQ(DeleteKeyInputHandle(h), 0);
  EXPECT_EQ(DeleteKeyInputHandle(h), -1);
  // Deleting the active input must also leave no input active, or later characters would go to a
  // handle that no longer exists.
  EXPECT_EQ(GetActiveKeyInput(), -1);
}

// A scripted input method in place of the engine's bound Imm32 entry points: what it
// reports is set by the test, and every call that changes the IME is recorded.
struct ScriptedIme {
  std::string composition, result;
  LONG cursor = 0;
  // Raw bytes as Imm32 hands them over: clauses are 32-bit offsets, lowest byte first, and
  // attributes are one byte for each byte of the composition.
  std::vector<uint8_t> clauses, attributes, candidates;
  // Makes only the read fail; the question for the size is still answered, so the engine gets as
  // far as reading.
  bool candidateReadFails = false;
  BOOL open = FALSE;
  // Filled by the three functions that change the IME, in order of call. Those that only read
  // leave no entry, so an empty list proves that nothing was changed.
  std::vector<std::string> calls;
};
ScriptedIme g_ime;
// Not null, but it leads to nothing: the scripted functions ignore the context they are given.
HIMC const kScriptedContext = reinterpret_cast<HIMC>(static_cast<uintptr_t>(0x5A5A0));

// Follows the two-step way of the Imm32 calls: with no buffer or no room it gives the size needed,
// otherwise it copies what fits and returns that count. Five bytes with room for three copy three.
// No terminator is added.
LONG CopyOut(const void* data, size_t size, void* buffer, DWORD room) {
  if (buffer == nullptr || room == 0) return static_cast<LONG>(size);
  const size_t n = size < room ? size : room;
  std::memcpy(buffer, data, n);
  return static_cast<LONG>(n);
}
HIMC WINAPI ScriptedGetContext(HWND) { return kScriptedContext; }
BOOL WINAPI ScriptedReleaseContext(HWND, HIMC) { return TRUE; }
BOOL WINAPI ScriptedGetOpenStatus(HIMC) { return g_ime.open; }
BOOL WINAPI ScriptedNotify(HIMC, DWORD action, DWORD index, DWORD) {
  g_ime.calls.push_back("notify " + std::to_string(action) + " " + std::to_string(index));
  return TRUE;
}
// Records the wish without changing g_ime.open, so the reported status stays what the test has
// set.
BOOL WINAPI ScriptedSetOpenStatus(HIMC, BOOL open) {
  g_ime.calls.push_back(open ? "open" : "close");
  return TRUE;
}
DWORD WINAPI ScriptedGetCandidateList(HIMC, DWORD, LPCANDIDATELIST list, DWORD size) {
  // The size is given even when the read is set to fail; an empty list answers 0 here already.
  if (size == 0) return static_cast<DWORD>(g_ime.candidates.size());
  if (g_ime.candidateReadFails) return 0;
  return static_cast<DWORD>(CopyOut(g_ime.candidates.data(), g_ime.candidates.size(), list, size));
}
LONG WINAPI ScriptedGetComposition(HIMC, DWORD part, LPVOID buffer, DWORD size) {
  switch (part) {
    case GCS_COMPSTR: return CopyOut(g_ime.composition.data(), g_ime.composition.size(), buffer, size);
    case GCS_RESULTSTR: return CopyOut(g_ime.result.data(), g_ime.result.size(), buffer, size);
    // The cursor position is the return value itself and does not go through the buffer.
    case GCS_CURSORPOS: return g_ime.cursor;
    case GCS_COMPCLAUSE: return CopyOut(g_ime.clauses.data(), g_ime.clauses.size(), buffer, size);
    case GCS_COMPATTR: return CopyOut(g_ime.attributes.data(), g_ime.attributes.size(), buffer, size);
    default: return 0;
  }
}
BOOL WINAPI ScriptedSetComposition(HIMC, DWORD index, LPVOID text, DWORD length, LPVOID, DWORD) {
  // The length counts bytes, not characters, and the text need not be terminated. The reading
  // string that may come with it is left out of the record.
  g_ime.calls.push_back("set " + std::to_string(index) + " " + std::string(static_cast<const char*>(text), length));
  return TRUE;
}

// Installs the scripted entry points (in the order of the engine's binding table) for
// the length of a scope.
class ScriptedImeScope {
 public:
  ScriptedImeScope() {
    // Saved before the first entry is replaced. The copy is nine pointers long, so the engine's
    // table must never have fewer entries than that.
    std::memcpy(saved_, SystemState().libs.immProcs, sizeof(saved_));
    g_ime = ScriptedIme{};
    void** procs = SystemState().libs.immProcs;
    // The index alone decides which call is replaced. If the binding table changes its order,
    // these numbers must follow, or the engine would call a function with other parameters. Entry
    // 3 keeps the real function.
    procs[0] = reinterpret_cast<void*>(ScriptedGetContext);
    procs[1] = reinterpret_cast<void*>(ScriptedReleaseContext);
    procs[2] = reinterpret_cast<void*>(ScriptedGetOpenStatus);
    procs[4] = reinterpret_cast<void*>(ScriptedNotify);
    procs[5] = reinterpret_cast<void*>(ScriptedSetOpenStatus);
    procs[6] = reinterpret_cast<void*>(ScriptedGetCandidateList);
    procs[7] = reinterpret_cast<void*>(ScriptedGetComposition);
    procs[8] = reinterpret_cast<void*>(ScriptedSetComposition);
  }
  // Runs also when an ASSERT leaves the test early, so the next test finds the real functions
  // again.
  ~ScriptedImeScope() { std::memcpy(SystemState().libs.immProcs, saved_, sizeof(saved_)); }

 private:
  void* saved_[9];
};

// The literal is split because a hex escape takes all hex digits that follow: \xC8 written next to
// the a would be read as one number. The text has three characters in five bytes.
const char kKana[] = "\x82\xA9\x82\xC8" "a";  // "かな" and "a" in code page 932

TEST_F(Periphery, ImeCompositionFollowsTheWindowMessages) {
  LeakWatch leaks;
  // Shows that the engine has the input method library loaded before its entry points are
  // replaced.
  ASSERT_NE(SystemState().libs.imm, nullptr);
  ScriptedImeScope scripted;
  ClearCharInputRing();
  // Set to hidden so that the first IME message is seen to switch it on.
  KeyInputTimes().cursorVisible = 0;

  SendMessageA(Window(), WM_IME_STARTCOMPOSITION, 0, 0);
  EXPECT_EQ(ReadImeState().composing, 1);
  EXPECT_EQ(ReadImeState().compositionCursor, 0);
  EXPECT_EQ(ReadImeState().messageSeen, 1);
  EXPECT_EQ(KeyInputTimes().cursorVisible, 1) << "every IME message restarts the cursor blink";

  g_ime.composition = kKana;
  SendMessageA(Window(), WM_IME_COMPOSITION, 0, GCS_COMPSTR);
  EXPECT_STREQ(ReadImeState().composition, kKana);
  // The IME counts in bytes and the engine keeps characters: 4 bytes, two for each of the first
  // two characters, become position 2.
  g_ime.cursor = 4;  // bytes: after the two double-byte characters
  SendMessageA(Window(), WM_IME_COMPOSITION, 0, GCS_CURSORPOS);
  EXPECT_EQ(ReadImeState().compositionCursor, 2);
  // Three offsets of four bytes each: 0, 2 and 5. They are the borders of two clauses, bytes 0 to
  // 2 and 2 to 5, so clauseCount 3 counts borders and not clauses.
  g_ime.clauses = {0, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0};
  g_ime.attributes = {1, 1, 1, 1, 0};
  SendMessageA(Window(), WM_IME_COMPOSITION, 0, GCS_COMPCLAUSE | GCS_COMPATTR);
  EXPECT_EQ(ReadImeState().clauseCount, 3);
  EXPECT_EQ(ReadImeState().clauses[1], 2u);
  EXPECT_EQ(ReadImeState().clauses[2], 5u);
  EXPECT_EQ(ReadImeState().attributeCount, 5);
  EXPECT_EQ(ReadImeState().attributes[3], 1);
  char taken[2];
  EXPECT_EQ(TakeInputChar(taken, 1), 0) << "a composition types nothing";

  // The result is typed into the ring; the composition is read again with it.
  g_ime.result = "\x8A\xBF" "b";  // "漢" and "b"
  g_ime.composition = "";
  SendMessageA(Window(), WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
  EXPECT_STREQ(ReadImeState().composition, "");
  // The return value is the length of the character in bytes: 2 for the double-byte one, 1 for the
  // b, and 0 once the ring is empty.
  ASSERT_EQ(TakeInputChar(taken, 1), 2);
  EXPECT_EQ(std::string(taken, 2), "\x8A\xBF");
  ASSERT_EQ(TakeInputChar(taken, 1), 1);
  EXPECT_EQ(taken[0], 'b');
  EXPECT_EQ(TakeInputChar(taken, 1), 0);

  // Puts a composition back first, so that the end message has something to clear.
  g_ime.composition = kKana;
  SendMessageA(Window(), WM_IME_COMPOSITION, 0, GCS_COMPSTR);
  SendMessageA(Window(), WM_IME_ENDCOMPOSITION, 0, 0);
  EXPECT_EQ(ReadImeState().composing, 0);
  EXPECT_STREQ(ReadImeState().composition, "");
  EXPECT_TRUE(g_ime.calls.empty()) << "composition messages only read";
}

TEST_F(Periphery, ImeCandidateListFollowsTheNotifications) {
  LeakWatch leaks;
  ScriptedImeScope scripted;
  // Copies the engine's list out for the comparison; no list and an empty one look alike here.
  auto listBytes = [] {
    const auto* list = static_cast<const uint8_t*>(ReadImeState().candidateList);
    return list ? std::vector<uint8_t>(list, list + ReadImeState().candidateListSize) : std::vector<uint8_t>{};
  };
  // The steps build on each other: each one starts with the copy the step before it left behind.
  struct Step {
    const char* name;
    WPARAM notification;
    std::vector<uint8_t> offered;
    bool readFails;
    std::vector<uint8_t> kept;  // the engine's copy afterwards
    const char* logged;         // a log line the step writes, or null
  };
  // The two lists differ in length and in content, so a stale copy shows either way. They are
  // plain filler, which will do because the test compares the bytes without reading them as a
  // candidate list.
  const std::vector<uint8_t> first(40, 7), second(64, 9);
  const Step steps[] = {
      {"opened", IMN_OPENCANDIDATE, first, false, first, nullptr},
      {"changed", IMN_CHANGECANDIDATE, second, false, second, nullptr},
      {"moved", IMN_SETCANDIDATEPOS, first, false, first, nullptr},
      {"empty list keeps the copy", IMN_CHANGECANDIDATE, {}, false, first, "漢字変換候補のデータサイズが０でした  DefHWND:"},
      {"failed read drops it", IMN_CHANGECANDIDATE, second, true, {}, "漢字変換候補の取得に失敗しました  BufSize:64\r\n"},
      {"opened again", IMN_OPENCANDIDATE, second, false, second, nullptr},
      {"closed", IMN_CLOSECANDIDATE, first, false, {}, nullptr},
  };
  for (const Step& step : steps) {
    g_ime.candidates = step.offered;
    g_ime.candidateReadFails = step.readFails;
    // Remembers where the log ends, so that only lines written by this step are searched.
    const size_t logBefore = dir_->LogFile().size();
    EXPECT_EQ(SendMessageA(Window(), WM_IME_NOTIFY, step.notification, 0), 0) << step.name;
    EXPECT_EQ(listBytes(), step.kept) << step.name;
    EXPECT_EQ(ReadImeState().candidateListSize, static_cast<int>(step.kept.size())) << step.name;
    const std::string written = dir_->LogFile().substr(logBefore);
    if (step.logged) {
      EXPECT_NE(written.find(step.logged), std::string::npos) << step.name << ": " << written;
    } else {
      EXPECT_EQ(written.find("漢字変換候補"), std::string::npos) << step.name << ": " << written;
    }
  }
}

TEST_F(Periphery, ImeOpenStatusAndReactivationRefresh) {
  ScriptedImeScope scripted;
  g_ime.open = TRUE;
  // The message is sent after each change of the scripted status, as Windows does when the real
  // one changes.
  SendMessageA(Window(), WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
  EXPECT_EQ(GetImeOpenStatus(), 1);
  g_ime.open = FALSE;
  SendMessageA(Window(), WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
  EXPECT_EQ(GetImeOpenStatus(), 0);

  // Activation with the IME in use and open asks for the refresh; closed, it does not.
  ASSERT_EQ(SetImeEnabled(1), 0);
  // Called directly instead of moving the focus, which would depend on what else is on the
  // display.
  HandleActivation(WA_ACTIVE, 0);
  EXPECT_EQ(ReadImeState().refreshStep, 0) << "the IME is closed";
  g_ime.open = TRUE;
  SendMessageA(Window(), WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
  HandleActivation(WA_ACTIVE, 0);
  EXPECT_EQ(ReadImeState().refreshStep, 1);

  // The next key-input pass saves the composition, cancels it, closes and opens the IME
  // and puts the saved text back; a refresh from step 3 only reopens and restores.
  g_ime.composition = "abc";
  // The engine must have read the composition before the refresh, as this is the text it saves and
  // puts back.
  SendMessageA(Window(), WM_IME_COMPOSITION, 0, GCS_COMPSTR);
  g_ime.calls.clear();
  EXPECT_EQ(ProcessKeyInput(), 0);
  const std::string cancel = "notify " + std::to_string(NI_COMPOSITIONSTR) + " " + std::to_string(CPS_CANCEL);
  const std::string restore = "set " + std::to_string(SCS_SETSTR) + " abc";
  EXPECT_EQ(g_ime.calls, (std::vector<std::string>{cancel, "close", "open", "open", restore}));
  EXPECT_STREQ(ReadImeState().savedComposition, "abc");
  EXPECT_EQ(ReadImeState().refreshStep, 0);

  g_ime.calls.clear();
  // Starts past the saving and cancelling, so the text put back is still the abc saved by the
  // refresh before.
  SetImeRefreshStep(3);
  EXPECT_EQ(ProcessKeyInput(), 0);
  EXPECT_EQ(g_ime.calls, (std::vector<std::string>{"open", "open", restore}));
  g_ime.calls.clear();
  EXPECT_EQ(ProcessKeyInput(), 0);
  EXPECT_TRUE(g_ime.calls.empty()) << "no refresh asked";
  // The engine goes on to the next test, so the setting is put back.
  ASSERT_EQ(SetImeEnabled(0), 0);
}

TEST_F(Periphery, ImeCompositionAndResultComeFromTheInputContext) {
  LeakWatch leaks;
  // No scripted functions here: this goes to the system's own input method, and where that cannot
  // do what the test needs, the test is skipped and not failed.
  HIMC context = ImmGetContext(Window());
  if (!context) GTEST_SKIP() << "no input context on this system";
  ImmSetOpenStatus(context, TRUE);
  wchar_t text[] = L"abc";
  // The length is given in bytes: three wide characters, 6 bytes.
  BOOL set = ImmSetCompositionStringW(context, SCS_SETSTR, text, 3 * sizeof(wchar_t), nullptr, 0);
  if (!set) {
    ImmReleaseContext(Window(), context);
    GTEST_SKIP() << "this system's IME takes no composition string";
  }
  SendMessageA(Window(), WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
  EXPECT_STREQ(ReadImeState().composition, "abc");
  EXPECT_EQ(ReadImeState().compositionCursor, 3);

  // Completing the composition turns it into result text, which is typed.
  int h = MakeKeyInput(16, 0, 0, 0, 0);
  SetActiveKeyInput(h);
  ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_COMPLETE, 0);
  char result[16] = {};
  // Read before the message pass, to know whether the system made a result at all. One byte less
  // than the buffer is offered, so a terminator always remains.
  LONG n = ImmGetCompositionStringA(context, GCS_RESULTSTR, result, sizeof(result) - 1);
  ProcessEngineMessages();
  char typed[32] = {};
  GetKeyInputText(h, typed, sizeof(typed));
  if (typed[0] == '\0' && n > 0) {
    // This system does not send the result message itself.
    SendMessageA(Window(), WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    ProcessEngineMessages();
    GetKeyInputText(h, typed, sizeof(typed));
  }
  ImmSetOpenStatus(context, FALSE);
  ImmReleaseContext(Window(), context);
  DeleteKeyInputHandle(h);
  // Skips only after the context and the input have been given back, and only when there is
  // neither a result string nor typed text.
  if (n <= 0 && typed[0] == '\0') GTEST_SKIP() << "no result string on this system";
  EXPECT_STREQ(typed, "abc");
}

// Text through the window's own messages: a composed result and a paste longer than the
// character ring arrive whole, keys and text of one frame keep their order, a double-byte
// character typed as its two WM_CHAR messages arrives as one, and keys typed before an
// input starts are not its text.
TEST_F(Periphery, TextThroughTheWindowArrivesWholeAndInOrder) {
  LeakWatch leaks;
  ScriptedImeScope scripted;
  std::string longText;
  // Letters in a cycle of 26, so that a lost or moved piece of the 2000 bytes shows in the
  // comparison.
  for (int i = 0; i < 2000; ++i) longText += static_cast<char>('a' + i % 26);
  longText[1023] = '\x82';  // "あ" across the ring's edge
  longText[1024] = '\xA0';
  auto chars = [](const std::string& bytes) {
    // Taken as unsigned char so that a byte such as 0x82 arrives as 0x82 and is not sign-extended.
    for (unsigned char b : bytes) SendMessageA(Window(), WM_CHAR, b, 0);
  };
  auto composed = [&](const std::string& text) {
    g_ime.result = text;
    SendMessageA(Window(), WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
  };
  auto paste = [&](const std::string& text) {
    // The text goes to the clipboard first; the character 0x16, Ctrl+V, then makes the engine
    // fetch it.
    ASSERT_EQ(StoreClipboardString(text.c_str()), 0);
    chars("\x16");
  };
  // before runs while no input exists, frame once the input is active and within a single message
  // pass. Each frame ends with a Return, so the input must also have ended afterwards.
  struct Case {
    const char* name;
    std::function<void()> before, frame;
    std::string expected;
  };
  const Case cases[] = {
      {"a long composed result, then Return", nullptr, [&] { composed(longText); chars("\r"); }, longText},
      {"a long paste, then a key", nullptr, [&] { paste(longText); chars("x\r"); }, longText + "x"},
      {"a key, then a paste", nullptr, [&] { chars("x"); paste("ab"); chars("\r"); }, "xab"},
      {"a double-byte character typed", nullptr, [&] { chars("a\x82\xA0\r"); }, "a\x82\xA0"},
      {"keys before the input", [&] { chars(std::string(30, 'z')); }, [&] { chars("ab\r"); }, "ab"},
  };
  for (const Case& c : cases) {
    ClearCharInputRing();
    if (c.before) c.before();
    ProcessEngineMessages();  // no input yet: the keys stay in the ring
    // Room for 4000 is more than the longest expected text, 2001 bytes, so a shortened result
    // cannot come from the input's own limit.
    const int h = MakeKeyInput(4000, 0, 0, 0, 0);
    ASSERT_NE(h, -1);
    ASSERT_EQ(SetActiveKeyInput(h), 0);
    c.frame();
    ProcessEngineMessages();
    std::vector<char> text(8192);
    GetKeyInputText(h, text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(text.data()), c.expected) << c.name;
    EXPECT_EQ(CheckKeyInputEnded(h), 1) << c.name;
    EXPECT_EQ(DeleteKeyInputHandle(h), 0);
  }
}

// ---- clipboard -----------------------------------------------------------------------

TEST_F(Periphery, ClipboardTextRoundTrips) {
  const char text[] = "abc 日本語";
  ASSERT_EQ(StoreClipboardString(text), 0);
  // Without a buffer the call gives the size needed, terminator included. More than that is
  // accepted, since the memory holding clipboard data may be larger than the text.
  int size = FetchClipboardString(nullptr, 0);
  EXPECT_GE(size, static_cast<int>(sizeof(text)));
  // Filled with x, so that a missing terminator would show.
  std::vector<char> buffer(static_cast<size_t>(size), 'x');
  ASSERT_EQ(FetchClipboardString(buffer.data(), size), 0);
  EXPECT_STREQ(buffer.data(), text);
  // Four bytes hold three characters and the terminator, so abc is what must remain.
  char small[4] = {'x', 'x', 'x', 'x'};
  ASSERT_EQ(FetchClipboardString(small, sizeof(small)), 0);
  EXPECT_STREQ(small, "abc") << "cut to the buffer";

  // Paste (Ctrl+V) into a key-input string.
  LeakWatch leaks;
  ASSERT_EQ(StoreClipboardString("xyz"), 0);
  int h = MakeKeyInput(8, 0, 0, 0, 0);
  SetActiveKeyInput(h);
  SendMessageA(Window(), WM_CHAR, 0x16, 0);
  ProcessEngineMessages();
  char typed[16] = {};
  GetKeyInputText(h, typed, sizeof(typed));
  EXPECT_STREQ(typed, "xyz");
  DeleteKeyInputHandle(h);
}

// ---- window menu, toolbar and cursor -------------------------------------------------

TEST_F(Periphery, MenuItemsAreCollectedAndCommandsNamed) {
  const WindowExtrasState& x = SystemState().extras;
  // The popup's own items come directly after it and before the next top entry.
  ASSERT_EQ(x.menuItemCount, 4) << "File, Open, Exit, Help; no separator";
  EXPECT_STREQ(x.menuItems[0].text, "File");
  EXPECT_STREQ(x.menuItems[1].text, "Open");
  EXPECT_EQ(x.menuItems[1].id, 101);
  EXPECT_EQ(x.menuItems[2].id, 102);
  // Positions count the separator although the table leaves it out: Open is 0, the separator 1,
  // Exit 2.
  EXPECT_EQ(x.menuItems[2].position, 2);
  EXPECT_EQ(x.menuItems[3].id, 103);
  char caption[128];
  ASSERT_EQ(LookUpMenuItemCaption(102, caption), 0);
  EXPECT_STREQ(caption, "Exit");
  EXPECT_EQ(LookUpMenuItemCaption(555, caption), -1);
  // The popup's table id is its submenu handle's low word, not a command: looking it
  // up finds only a command that happens to share it.
  const uint16_t popupId = x.menuItems[0].id;
  int popupLookUp = LookUpMenuItemCaption(popupId, caption);
  if (popupId < 101 || popupId > 103) EXPECT_EQ(popupLookUp, -1);
  else EXPECT_STRNE(caption, "File");

  // Emptied so that the one caption expected is that of the command sent here.
  g_captions.clear();
  SendMessageA(Window(), WM_COMMAND, 103, 0);
  ASSERT_EQ(g_captions.size(), 1u);
  EXPECT_EQ(g_captions[0], "Help");

  EXPECT_EQ(IsWindowMenuShown(), 1);
  // Showing a menu that is already shown must leave it as it is.
  ShowWindowMenu(1);
  EXPECT_EQ(GetMenu(Window()), static_cast<HMENU>(SystemState().windowMenu));
  ShowWindowMenu(0);
  EXPECT_EQ(IsWindowMenuShown(), 0);
  EXPECT_EQ(GetMenu(Window()), nullptr);
  // Put back for the tests that follow, which share the window.
  ShowWindowMenu(1);
  EXPECT_EQ(GetMenu(Window()), static_cast<HMENU>(SystemState().windowMenu));
}

TEST_F(Periphery, ToolbarButtonsAreFoundClickedAndCleared) {
  EXPECT_EQ(FindToolbarButtonIndex(1), -1) << "no toolbar yet";
  EXPECT_EQ(MeasureToolbarStrip(), 0);
  EXPECT_EQ(ClearToolbarButtons(), -1);
  const ToolbarButtonSpec buttons[] = {{1, kToolbarPlainButton}, {2, kToolbarSeparator}, {3, kToolbarPlainButton}};
  ASSERT_EQ(SetupToolbar(buttons, 3), 0);
  // A second setup is refused while a toolbar exists, so each test has to call EndToolbar before
  // it ends.
  EXPECT_EQ(SetupToolbar(buttons, 3), -1);
  EXPECT_GT(MeasureToolbarStrip(), 0);
  // The index counts the separator too, so button 3 stands at 2, even though the separator itself
  // cannot be found by its id.
  EXPECT_EQ(FindToolbarButtonIndex(3), 2);
  EXPECT_EQ(FindToolbarButtonIndex(2), -1) << "separators are no buttons";
  // The command 0x503 is how a click on button 3 arrives. The first look takes the click, so the
  // second finds none.
  SendMessageA(Window(), WM_COMMAND, 0x503, 0);
  EXPECT_EQ(TakeToolbarButtonClick(3), 1);
  EXPECT_EQ(TakeToolbarButtonClick(3), 0);
  HWND bar = static_cast<HWND>(SystemState().extras.toolbarWindow);
  EXPECT_EQ(SendMessageA(bar, TB_BUTTONCOUNT, 0, 0), 3);
  EXPECT_EQ(ClearToolbarButtons(), 0);
  // Clearing removes the buttons only: the same toolbar window still answers, now with a count of
  // 0.
  EXPECT_EQ(SendMessageA(bar, TB_BUTTONCOUNT, 0, 0), 0);
  EXPECT_EQ(FindToolbarButtonIndex(1), -1);
  EXPECT_EQ(EndToolbar(), 0);
  EXPECT_EQ(HasToolbar(), 0);
}

// The toolbar spans the client area's width after the window changes size, not the
// width it was made with.
TEST_F(Periphery, ToolbarFollowsTheWindowsWidth) {
  const ToolbarButtonSpec buttons[] = {{1, kToolbarPlainButton}};
  ASSERT_EQ(SetupToolbar(buttons, 1), 0);
  HWND bar = static_cast<HWND>(SystemState().extras.toolbarWindow);
  // The client area's width first and the toolbar's second, both measured anew at each call.
  auto widths = [&] {
    RECT client{}, strip{};
    GetClientRect(Window(), &client);
    GetWindowRect(bar, &strip);
    return std::pair<int, int>(client.right - client.left, strip.right - strip.left);
  };
  const std::pair<int, int> before = widths();
  EXPECT_EQ(before.second, before.first);
  // Grows the window and then returns it to its first size, so both directions are tried and the
  // later tests find the scale unchanged. Both widths are reckoned from the first one: 640 would
  // give 960 and then 640.
  for (double scale : {1.5, 1.0}) {
    ChangeWindowScale(scale, scale);
    PumpUntil([] { return false; }, 20);
    const std::pair<int, int> after = widths();
    EXPECT_EQ(after.first, static_cast<int>(before.first * scale)) << scale;
    EXPECT_EQ(after.second, after.first) << "toolbar width at scale " << scale;
  }
  EXPECT_EQ(EndToolbar(), 0);
}

// The display counter without changing it.
int CursorCounter() {
  // ShowCursor returns the count after its change, so one less is the count before, and the second
  // call restores it. The cursor shows while the count is 0 or more.
  int c = ShowCursor(TRUE);
  ShowCursor(FALSE);
  return c - 1;
}

TEST_F(Periphery, CursorIsShownAndHiddenOnlyWhenItChanges) {
  ShowMouseCursor(1);
  ASSERT_GE(CursorCounter(), 0);
  SystemState().menuHidden = 1;  // a shown menu would keep the cursor visible
  ShowMouseCursor(0);
  EXPECT_LT(CursorCounter(), 0);
  // Moves the count without the engine knowing, so that a repeated call that touched it after all
  // would be noticed.
  ShowCursor(TRUE);
  int before = CursorCounter();
  ShowMouseCursor(0);
  EXPECT_EQ(CursorCounter(), before) << "the same setting again calls nothing";
  ShowMouseCursor(-1);
  EXPECT_LT(CursorCounter(), 0) << "-1 always re-applies";
  // Undone before the cursor is shown again, as the menu setting belongs to the shared engine.
  SystemState().menuHidden = 0;
  ShowMouseCursor(1);
  EXPECT_GE(CursorCounter(), 0);
}

TEST_F(Periphery, MousePositionIsInScreenImagePixels) {
  RECT client = SystemState().clientRect;
  // The client rectangle is in screen coordinates, so adding 30 and 20 to its corner names a point
  // inside the window.
  ASSERT_TRUE(SetCursorPos(client.left + 30, client.top + 20));
  POINT p;
  GetCursorPos(&p);
  if (p.x != client.left + 30) GTEST_SKIP() << "the pointer cannot be moved here";
  // Begun at -1, a value the test does not expect, so that a coordinate left unwritten fails the
  // check.
  int x = -1, y = -1;
  ASSERT_EQ(ReadMousePosition(&x, &y), 0);
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 20);
}

}  // namespace
