// Test helper: sends the engine log into a fresh temporary folder and records every
// piece that reaches the debugger output.
#pragma once
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/system/log.h"
#include "engine/system/platform.h"

// Points the engine's log at a folder named from the steady clock's tick count, then keeps each
// text the sink hands over in pieces, which Joined strings together. The working directory moves
// before StartLogFile, so the file lands in the new folder. The sink holds this object's address,
// so the class cannot be copied and the destructor clears the sink first.
class LogCapture {
 public:
  LogCapture() {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = std::filesystem::temp_directory_path() / ("korvex-log-" + std::to_string(stamp));
    std::filesystem::create_directories(folder_);
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);  // the log file is created by its bare name
    SetLogOutputEnabled(1);
    SetLogFolder(folder_.string().c_str());
    StartLogFile();
    SetDebugOutputSink(&LogCapture::Receive, this);
  }
  ~LogCapture() {
    SetDebugOutputSink(nullptr, nullptr);
    SetLogFolder("");
    // The overloads taking an error code keep the destructor from throwing, and the directory is
    // restored first because Windows does not remove a process's current directory.
    std::error_code ignored;
    std::filesystem::current_path(previousDir_, ignored);
    std::filesystem::remove_all(folder_, ignored);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> pieces;
  std::string Joined() const {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  }
  std::string FileText() const {
    std::ifstream in(folder_ / "Log.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::path LogPath() const { return folder_ / "Log.txt"; }
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  static void Receive(const char* text, void* user) { static_cast<LogCapture*>(user)->pieces.emplace_back(text); }
  std::filesystem::path folder_;
  std::filesystem::path previousDir_;
};
