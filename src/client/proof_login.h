#pragma once

// A login over a world connection whose Hello was answered: a citizen's by
// proof of its password when the world speaks version 4 (the password never
// leaves the process), anyone else's with the plain Login.

#include "client/world_connection.h"
#include "crypto/scram.h"
#include "protocol/messages.h"

// `who` logs in with its password. A world that answers the
// proof without proving it knows the citizen's verifier is refused with
// SDK_RC_WORLD_NOT_PROVEN, a broken exchange with SDK_RC_PROTOCOL_ERROR;
// both close the connection. `cache` spares the PBKDF2 iterations when the
// world's salt and count are those of the last login. Returns a reason code,
// the session in *session on success.
int logInTo(WorldConnection& connection, const wire::Credentials& who, scram::SaltedPassword& cache,
            int timeoutMs, int* session);
