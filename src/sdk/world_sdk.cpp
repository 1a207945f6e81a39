/*
 * Routes every public Sdk call to one current backend, installing the network backend on first use
 * when none was chosen. Installing also copies the backend's console shortcut into sdk_detail, so
 * the inline calls in the header always follow whichever backend is current.
 */
#include "sdk/world_sdk.h"

#include "sdk/network_backend.h"
#include "sdk/sdk_backend.h"

namespace {

// Null until the first call or sdkUseBackend; backend() fills it on demand.
SdkBackend* current = nullptr;

void install(SdkBackend& backend) {
    current = &backend;
    sdk_detail::consoleShortcut = backend.consoleShortcut();
}

// The network backend, made on first use.
SdkBackend& networkBackend() {
    // A function-local static is built on the first call and lives until the program ends, so
    // switching back to the network backend reuses the same instance and its state.
    static NetworkBackend instance;
    return instance;
}

SdkBackend& backend() {
    if (current == nullptr) {
        install(networkBackend());
    }
    return *current;
}

}  // namespace

void sdkUseBackend(SdkBackend* replacement) {
    // A null replacement restores the network backend, as after a test that installed a scripted
    // one.
    install(replacement != nullptr ? *replacement : networkBackend());
}

int SdkInitialise(int build) { return backend().initialise(build); }
int SdkSetEventHandler(int event, SdkEventHandler handler) {
    return backend().setEventHandler(event, handler);
}
int SdkCreateInstance(const std::string& address, int port, int reserved) {
    return backend().createInstance(address, port, reserved);
}
int SdkSetInt(int attribute, int value) { return backend().setInt(attribute, value); }
int SdkSetBool(int attribute, int value) { return backend().setBool(attribute, value); }
int SdkLogin() { return backend().login(); }
int SdkEnterWorld(const std::string& world) { return backend().enterWorld(world); }
int SdkCommitState() { return backend().commitState(); }
int SdkProcessEvents(int argument) { return backend().processEvents(argument); }
int SdkKeepSessionIn(const std::string& path) { return backend().keepSessionIn(path); }
int SdkFlushOutput(int timeoutMs) { return backend().flushOutput(timeoutMs); }
int SdkGetInt(int attribute) { return backend().getInt(attribute); }
const char* SdkGetString(int attribute) { return backend().getString(attribute); }

int sdk_detail::setString(int attribute, const std::string& value) {
    return backend().setString(attribute, value);
}
int sdk_detail::sendConsoleMessage(int session) {
    return backend().sendConsoleMessage(session);
}
