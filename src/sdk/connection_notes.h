#pragma once

// What the network backend notes of its connection beyond the SDK's events,
// for the program to show (a service manager's status line, say), and how
// it tells a reconnection that the world refused for the bot's account.

#include <ctime>
#include <string>

struct ConnectionNotesState {
    // Losses recovered since the program started, and the wall-clock time of
    // the last recovery (0 before any).
    int reconnections = 0;
    std::time_t lastReconnection = 0;
    // False from a loss until the bot stands in the world again.
    bool connected = true;
    // The last loss of lines the world could not keep for the session, in
    // words (Windows-1251; empty before any).
    std::string lastLoss;
};

extern ConnectionNotesState ConnectionNotes;

void resetConnectionNotes();

// Told when a reconnection is refused for the account (its citizen number or
// password): `first` for the first refusal of a run of them, otherwise a
// reminder after `attempts` refusals; and, with reason 26 and `first`, when
// another login of the account took the session's place. The program installs words of its own
// (naming its account file); nullptr restores the backend's.
using AccountRefusalNotice = void (*)(int reason, bool first, int attempts);
void setAccountRefusalNotice(AccountRefusalNotice notice);
AccountRefusalNotice accountRefusalNotice();

// "<before>причина N: <words><after>" on standard error (texts in UTF-8).
void reportOnStandardError(const char* before, int code, const char* after);
