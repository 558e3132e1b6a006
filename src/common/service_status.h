#pragma once
// The run state of one local service, as the toolbar shows it.
namespace corvane {

enum class ServiceStatus { Stopped = 0, Starting = 1, Running = 2 };

}  // namespace corvane
