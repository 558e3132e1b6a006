#pragma once
// The process-wide feed of the SQL Dev log's progress lines.
#include "runtime/channel.h"

#include <string>

namespace corvane {

// Installs the sending end. While an installed feed still has its receiver, later ones
// are dropped (false); once that receiver is gone, the next installation takes its place.
bool install_sql_log_feed(rt::Sender<std::string> sender);

// Sends one line if a feed is installed; never blocks, and a failed send is ignored.
void send_sql_log_line(std::string line);

}  // namespace corvane
