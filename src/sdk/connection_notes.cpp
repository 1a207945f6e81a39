/*
 * Holds the process-wide connection notes and the installed account-refusal callback, which
 * resetConnectionNotes clears together. It also formats a reason code with its words into one
 * Russian line on standard error.
 */
#include "sdk/connection_notes.h"

#include "console/operator_console.h"
#include "protocol/reason_text.h"
#include "text/cp1251.h"

ConnectionNotesState ConnectionNotes;

namespace {

AccountRefusalNotice installedNotice = nullptr;

}  // namespace

void resetConnectionNotes() {
    ConnectionNotes = ConnectionNotesState{};
    installedNotice = nullptr;
}

void setAccountRefusalNotice(AccountRefusalNotice notice) {
    installedNotice = notice;
}

AccountRefusalNotice accountRefusalNotice() {
    return installedNotice;
}

void reportOnStandardError(const char* before, int code, const char* after) {
    printErrorLine(ru(before) + ru("причина ") + std::to_string(code) + ": " +
                   reasonWordsRussian(code) + ru(after));
}
