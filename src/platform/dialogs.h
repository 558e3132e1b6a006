#pragma once
// Clipboard and file dialogs. The window installs its own backends (they need its
// toolkit loop); without a window the defaults refuse politely, and tests install the
// scripted ones below.
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::expected<void, std::string> set_text(const std::string& text) = 0;
  virtual std::optional<std::string> text() = 0;
};

struct FileFilter {
  std::string name;                     // "JSON files"
  std::vector<std::string> extensions;  // without the dot: {"json"}
};

struct DialogRequest {
  std::string title;
  std::optional<std::filesystem::path> start_dir;
  std::string default_name;  // save dialogs
  std::vector<FileFilter> filters;
};

// Each call waits for the user; none when the dialog was cancelled. Callers run them
// on the blocking pool.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual std::optional<std::filesystem::path> pick_folder(const DialogRequest& req) = 0;
  virtual std::optional<std::filesystem::path> open_file(const DialogRequest& req) = 0;
  virtual std::optional<std::filesystem::path> save_file(const DialogRequest& req) = 0;
  // Called once the file save_file chose has been written in full. The desktop's dialogs
  // chose where the file stays; the page's dialogs chose a file of their own, which the
  // page now gets as a download.
  virtual void saved(const std::filesystem::path& path) { (void)path; }
};

// The backends in use (thread-safe). Passing nullptr puts the default back.
std::shared_ptr<Clipboard> clipboard();
void set_clipboard(std::shared_ptr<Clipboard> backend);
std::shared_ptr<FileDialogs> file_dialogs();
void set_file_dialogs(std::shared_ptr<FileDialogs> backend);
// Whether a backend was set (the default refuses every dialog).
bool has_file_dialogs();

// A clipboard that keeps the text in memory.
class MemoryClipboard : public Clipboard {
 public:
  std::expected<void, std::string> set_text(const std::string& text) override;
  std::optional<std::string> text() override;

 private:
  std::mutex m_;
  std::optional<std::string> text_;
};

// Answers dialogs from a queue (cancel once it is empty) and records every request.
class ScriptedFileDialogs : public FileDialogs {
 public:
  enum class Kind { PickFolder, OpenFile, SaveFile };
  struct Call {
    Kind kind;
    DialogRequest request;
  };
  void push_answer(std::optional<std::filesystem::path> answer);
  std::vector<Call> calls() const;

  std::optional<std::filesystem::path> pick_folder(const DialogRequest& req) override;
  std::optional<std::filesystem::path> open_file(const DialogRequest& req) override;
  std::optional<std::filesystem::path> save_file(const DialogRequest& req) override;

 private:
  std::optional<std::filesystem::path> answer(Kind kind, const DialogRequest& req);
  mutable std::mutex m_;
  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<Call> calls_;
};

}  // namespace corvane::platform
