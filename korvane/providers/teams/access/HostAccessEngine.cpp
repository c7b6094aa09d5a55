/*
 * Adapts RemoteHostUserService to the interface the teams flows call. The lifecycle operations
 * move their arguments on and hand back the engine's own task, so results and exceptions reach the
 * awaiting flow unchanged. The login step is the one coroutine here: it waits for the injected
 * credentials opener and converts what that yields.
 */
#include "providers/teams/access/HostAccessEngine.h"

#include "services/provisioning/RemoteHostUserService.h"

namespace korvane {

QCoro::Task<SshLogin> RemoteHostAccessEngine::loginFor(Host host)
{
    // The host is moved into the opener, so nothing after this call may read it. A failure to open
    // the credentials is raised to the flow that awaits the login.
    co_return SshLogin::from(co_await _openCredentials(std::move(host)));
}

QCoro::Task<Json> RemoteHostAccessEngine::createAccess(RemoteHostProvisionRequest request, OnStep onStep)
{
    return _engine.createAccess(std::move(request), std::move(onStep));
}

QCoro::Task<RemoteHostLifecycleResult> RemoteHostAccessEngine::verifyAccess(RemoteHostLifecycleRequest request,
                                                                            OnStep onStep)
{
    return _engine.verifyAccess(std::move(request), std::move(onStep));
}

QCoro::Task<RemoteHostLifecycleResult> RemoteHostAccessEngine::enableAccess(RemoteHostLifecycleRequest request,
                                                                            OnStep onStep)
{
    return _engine.enableAccess(std::move(request), std::move(onStep));
}

QCoro::Task<RemoteHostLifecycleResult> RemoteHostAccessEngine::disableAccess(RemoteHostLifecycleRequest request)
{
    return _engine.disableAccess(std::move(request));
}

QCoro::Task<RemoteHostLifecycleResult> RemoteHostAccessEngine::rotateManagedKey(RemoteHostProvisionRequest request,
                                                                                OnStep onStep)
{
    return _engine.rotateManagedKey(std::move(request), std::move(onStep));
}

QCoro::Task<RemoteHostLifecycleResult> RemoteHostAccessEngine::revokeAccess(RemoteHostLifecycleRequest request)
{
    return _engine.revokeAccess(std::move(request));
}

} // namespace korvane
