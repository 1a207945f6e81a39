#pragma once

// Who may log in, and under what name: the rules of a Login that need
// nothing but the message, the world's configuration and how many tourists
// are in. Whether the connection has logged in already, and whether its
// address must wait after refused logins, are for the caller.

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/wire_message.h"
#include "server/server_config.h"

// 0 when the login is let in; else its reason code: a name that is empty,
// holds a control byte, a soft hyphen, a no-break space, two spaces in a
// row or a space at either end, starts like a bot's or like a line of the
// chat log (11), too long (10), unknown citizen or wrong password (14), a bot of a
// citizen not marked as one, or an avatar that asks to hear all (18), a
// tourist when only the places kept for bots and citizens are left (19).
int loginRefusal(const ServerConfig& config, const wire::Message& login, std::size_t tourists);
// The same for a login whose password was proven already (Authenticate and
// Proof): everything but the password.
int provenLoginRefusal(const ServerConfig& config, const wire::Message& login,
                       std::size_t tourists);
// Whether a connection from the address comes from the world's own host
// (127.0.0.0/8, or 0 for a socket handed over within it), where a password
// in clear crosses no network.
bool isLocalAddress(std::uint32_t address);

// The name in one letter case, ASCII and every Cyrillic letter of
// Windows-1251 alike (Ukrainian, Belarusian, Serbian and Macedonian letters
// included), so that "Ann" and "ANN", "Їва" and "їВА" are one name in a world.
std::string foldedName(const std::string& name);
