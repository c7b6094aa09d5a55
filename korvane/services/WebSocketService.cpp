#include "services/WebSocketService.h"

namespace korvane {

WebSocketService::~WebSocketService() = default;

} // namespace korvane
