#pragma once
// Process-wide queue of start-up notes for the first project window's console log. It
// sits below the services so that they can queue notes and the console log can drain them.
#include <string>
#include <vector>

namespace corvane {

void queue_startup_notice(std::string text);
std::vector<std::string> take_startup_notices();

}  // namespace corvane
