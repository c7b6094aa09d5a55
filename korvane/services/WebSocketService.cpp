#include "services/WebSocketService.h"

WebSocketService::~WebSocketService() = default;
