#include "platform/dialogs.h"

namespace corvane::platform {

namespace fs = std::filesystem;

namespace {
class NoClipboard : public Clipboard {
 public:
  std::expected<void, std::string> set_text(const std::string&) override {
    return std::unexpected(std::string("no clipboard without a window"));
  }
  std::optional<std::string> text() override { return std::nullopt; }
};

class NoFileDialogs : public FileDialogs {
 public:
  std::optional<fs::path> pick_folder(const DialogRequest&) override { return std::nullopt; }
  std::optional<fs::path> open_file(const DialogRequest&) override { return std::nullopt; }
  std::optional<fs::path> save_file(const DialogRequest&) override { return std::nullopt; }
};

std::mutex backends_m;
std::shared_ptr<Clipboard> clipboard_backend;
std::shared_ptr<FileDialogs> dialogs_backend;

template <class T, class Default>
std::shared_ptr<T> current(std::shared_ptr<T>& slot) {
  std::lock_guard lk(backends_m);
  if (!slot) slot = std::make_shared<Default>();
  return slot;
}
}  // namespace

std::shared_ptr<Clipboard> clipboard() { return current<Clipboard, NoClipboard>(clipboard_backend); }

void set_clipboard(std::shared_ptr<Clipboard> backend) {
  std::lock_guard lk(backends_m);
  clipboard_backend = std::move(backend);
}

std::shared_ptr<FileDialogs> file_dialogs() { return current<FileDialogs, NoFileDialogs>(dialogs_backend); }

void set_file_dialogs(std::shared_ptr<FileDialogs> backend) {
  std::lock_guard lk(backends_m);
  dialogs_backend = std::move(backend);
}

bool has_file_dialogs() {
  std::lock_guard lk(backends_m);
  return dialogs_backend && !dynamic_cast<NoFileDialogs*>(dialogs_backend.get());
}

std::expected<void, std::string> MemoryClipboard::set_text(const std::string& text) {
  std::lock_guard lk(m_);
  text_ = text;
  return {};
}

std::optional<std::string> MemoryClipboard::text() {
  std::lock_guard lk(m_);
  return text_;
}

void ScriptedFileDialogs::push_answer(std::optional<fs::path> a) {
  std::lock_guard lk(m_);
  answers_.push_back(std::move(a));
}

std::vector<ScriptedFileDialogs::Call> ScriptedFileDialogs::calls() const {
  std::lock_guard lk(m_);
  return calls_;
}

std::optional<fs::path> ScriptedFileDialogs::answer(Kind kind, const DialogRequest& req) {
  std::lock_guard lk(m_);
  calls_.push_back({kind, req});
  if (answers_.empty()) return std::nullopt;
  auto a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

std::optional<fs::path> ScriptedFileDialogs::pick_folder(const DialogRequest& r) { return answer(Kind::PickFolder, r); }
std::optional<fs::path> ScriptedFileDialogs::open_file(const DialogRequest& r) { return answer(Kind::OpenFile, r); }
std::optional<fs::path> ScriptedFileDialogs::save_file(const DialogRequest& r) { return answer(Kind::SaveFile, r); }

}  // namespace corvane::platform
