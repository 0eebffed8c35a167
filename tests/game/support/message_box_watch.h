// Closes the message boxes of one process from outside, as a player clicking OK would,
// and keeps the caption and text of each box it closed.
#pragma once
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MessageBoxWatch {
 public:
  struct Box {
    std::string caption;
    std::string text;
  };

  explicit MessageBoxWatch(DWORD processId = GetCurrentProcessId()) : processId_(processId) {
    thread_ = std::thread([this] { Run(); });
  }
  ~MessageBoxWatch() {
    stop_ = true;
    thread_.join();
  }
  MessageBoxWatch(const MessageBoxWatch&) = delete;
  MessageBoxWatch& operator=(const MessageBoxWatch&) = delete;

  void WatchProcess(DWORD processId) { processId_ = processId; }

  std::vector<Box> Boxes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return boxes_;
  }
  // Waits until at least `count` boxes were closed; false after `ms` milliseconds.
  bool WaitForBoxes(size_t count, int ms) const {
    for (int waited = 0; waited < ms; waited += 20) {
      if (Boxes().size() >= count) return true;
      Sleep(20);
    }
    return Boxes().size() >= count;
  }

 private:
  static constexpr int kMessageTextId = 0xFFFF;  // the static text of a message box

  void Run() {
    while (!stop_) {
      EnumWindows(&MessageBoxWatch::Visit, reinterpret_cast<LPARAM>(this));
      Sleep(20);
    }
  }
  static BOOL CALLBACK Visit(HWND window, LPARAM self) {
    reinterpret_cast<MessageBoxWatch*>(self)->Consider(window);
    return TRUE;
  }
  void Consider(HWND window) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != processId_ || !IsWindowVisible(window)) return;
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    if (std::string(className) != "#32770") return;
    for (HWND seen : closed_)
      if (seen == window) return;
    Box box;
    char text[1024] = {};
    GetWindowTextA(window, text, sizeof text);
    box.caption = text;
    text[0] = '\0';
    GetDlgItemTextA(window, kMessageTextId, text, sizeof text);
    box.text = text;
    closed_.push_back(window);
    {
      std::lock_guard<std::mutex> hold(lock_);
      boxes_.push_back(box);
    }
    PostMessageA(window, WM_COMMAND, IDOK, 0);
  }

  std::atomic<DWORD> processId_;
  std::atomic<bool> stop_{false};
  std::vector<HWND> closed_;
  mutable std::mutex lock_;
  std::vector<Box> boxes_;
  std::thread thread_;
};
