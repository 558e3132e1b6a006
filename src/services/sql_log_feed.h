#pragma once
// The process-wide feed of the SQL Dev log's progress lines.
#include "runtime/channel.h"

#include <string>

namespace corvane {

// Installs the sending end; the first installation wins and later ones are dropped.
// False when one was installed already.
bool install_sql_log_feed(rt::Sender<std::string> sender);

// Sends one line if a feed is installed; never blocks, and a failed send is ignored.
void send_sql_log_line(std::string line);

}  // namespace corvane
