#pragma once
// Private folders that a process holds while it lives, and the removal of those whose
// process has ended.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A private folder (mode 0700) that this process holds while it lives: a lock on the
// folder itself, which the system ends with the process, however it ends. Moving the
// value moves the hold; destroying it ends the hold and leaves the folder.
class HeldFolder {
 public:
  HeldFolder() = default;
  HeldFolder(HeldFolder&& o) noexcept;
  HeldFolder& operator=(HeldFolder&& o) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  friend std::expected<HeldFolder, std::string> make_held_private_folder(const std::filesystem::path&,
                                                                         std::string_view);
  std::filesystem::path path_;
  int fd_ = -1;
};

// Makes `<parent>/<prefix><6 characters>`, held from before it has that name (it is
// made under a hidden name and renamed once held), so a cleaner never takes it for an
// abandoned one.
std::expected<HeldFolder, std::string> make_held_private_folder(const std::filesystem::path& parent,
                                                                std::string_view prefix);

// Removes the folders `<parent>/<prefix>XXXXXX` (six letters or digits, as
// make_held_private_folder names them; the hidden `.<prefix>XXXXXX` of a start cut short
// too) of this user that no living process holds, with everything in them: what a
// killed program left. Returns the names removed.
std::vector<std::string> remove_abandoned_private_folders(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace corvane
