#pragma once
// The data panel's "📡 SFTP" tab: the project's SFTP connections with the host and user
// their settings resolve to, and a Test per connection that tries a key login with the
// system's SSH client. Results live as long as the tab.
#include <string>
#include <vector>

#include "services/data_panel/data_panel.h"
#include "ui/component.h"

namespace corvane::screens {

// Provided above the tab to point its tests elsewhere (another port or ssh program).
struct SftpTabProbeOptions {
  SshProbeOptions options;
};

// The badge of one connection: its class and text.
struct SftpBadge {
  std::string cls;
  std::string text;
  bool operator==(const SftpBadge&) const = default;
};
SftpBadge sftp_badge(bool testing, const SftpLoginResult* result);

struct SftpTabProps {
  std::vector<SftpConnection> connections;
  bool operator==(const SftpTabProps&) const = default;
};
ui::Element SftpTab(ui::Scope& cx, const SftpTabProps& props);

}  // namespace corvane::screens
