#include "sdk/console_shortcut.h"

#include "sdk/sdk_backend.h"

namespace {

// What a backend without a shortcut offers: nothing to join.
ConsoleGathering noRoom;

}  // namespace

sdk_detail::ConsoleShortcut sdk_detail::consoleShortcut{nullptr, &noRoom};

sdk_detail::ConsoleShortcut SdkBackend::consoleShortcut() {
    return {nullptr, &noRoom};
}
