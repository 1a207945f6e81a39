// The network backend's way back after a lost connection: the loss told
// once, new attempts at growing and partly random delays (minutes after a
// refusal of the account or a replacement by another login of it), and the
// session taken up again where it was.

#include <ctime>
#include <utility>

#include "client/proof_login.h"
#include "console/operator_console.h"
#include "protocol/monotonic_clock.h"
#include "protocol/reason_codes.h"
#include "sdk/connection_notes.h"
#include "sdk/network_backend.h"
#include "text/cp1251.h"

using wire::Message;
using wire::MessageType;

void NetworkBackend::noticeLoss(int code) {
    if (!login_ || recovering_) {
        return;
    }
    takeReceivedEvents();
    const bool replaced = std::exchange(replaced_, false);
    AccountRefusalNotice notice = accountRefusalNotice();
    if (replaced && notice != nullptr) {
        notice(SDK_RC_REPLACED, true, 0);
    } else {
        reportOnStandardError("Связь с миром потеряна (", replaced ? SDK_RC_REPLACED : code,
                              "), переподключаюсь");
    }
    // A kept session stays in its world meanwhile: nobody has left.
    if (!connection_.kept()) {
        reportDepartures();
    }
    recovering_ = true;
    ConnectionNotes.connected = false;
    retry_.lost(nowMs());
    // Whoever took the place (another bot with this account, most likely)
    // keeps it for minutes, not a second: the two would push each other out
    // for as long as both run.
    scheduleRetry(replaced ? refusedRetry_ : retry_);
}

void NetworkBackend::scheduleRetry(RetryDelay& retry) {
    // Half the delay is fixed and half random, so that many clients cut off
    // together do not come back together.
    const int delay = retry.next();
    std::uniform_int_distribution<int> spread(0, delay / 2);
    nextAttemptMs_ = nowMs() + delay / 2 + spread(jitter_);
}

void NetworkBackend::tryRecovery() {
    int rc = connection_.open(address_, port_, CONNECT_TIMEOUT_MS);
    int session = 0;
    if (rc == SDK_OK) {
        rc = logInTo(connection_, *login_, saltedPassword_, REQUEST_TIMEOUT_MS, &session);
    }
    bool resumed = false;
    if (rc == SDK_OK && connection_.kept()) {
        rc = resumeAfterLoss();
        resumed = rc == SDK_OK;
        if (rc == SDK_RC_NOT_RESUMABLE) {
            rc = keepFresh(session) ? SDK_OK : SDK_RC_CONNECTION_LOST;
        }
    } else if (rc == SDK_OK && connection_.worldVersion() >= wire::RESUMABLE_VERSION) {
        rc = keepFresh(session) ? SDK_OK : SDK_RC_CONNECTION_LOST;
    }
    if (rc == SDK_OK && !resumed && !world_.empty()) {
        rc = connection_.request(wire::enter(world_), REQUEST_TIMEOUT_MS);
    }
    if (rc == SDK_OK && !resumed && state_) {
        rc = connection_.request(*state_, REQUEST_TIMEOUT_MS);
    }
    if (rc == SDK_OK && !resumed && !world_.empty()) {
        point_.place = world_;
        saveResumePoint(false);
    }
    if (rc != SDK_OK) {
        connection_.close();
        reportRecoveryFailure(rc);
        if (rc == SDK_RC_BAD_CREDENTIALS) {
            scheduleRetry(refusedRetry_);
        } else {
            refusedRetry_.reset();
            scheduleRetry(retry_);
        }
        return;
    }
    recoveryFailures_.succeed();
    refusedRetry_.reset();
    recovering_ = false;
    retry_.connected(nowMs());
    ConnectionNotes.connected = true;
    ++ConnectionNotes.reconnections;
    ConnectionNotes.lastReconnection = std::time(nullptr);
    printErrorLine(ru("Связь с миром восстановлена"));
    takeReceivedEvents();
}

void NetworkBackend::reportRecoveryFailure(int code) {
    const FailureStreak::Report report = recoveryFailures_.fail(code, nowMs());
    if (code == SDK_RC_BAD_CREDENTIALS && report != FailureStreak::Report::Quiet) {
        const bool first = report == FailureStreak::Report::Full;
        if (AccountRefusalNotice notice = accountRefusalNotice()) {
            notice(code, first, recoveryFailures_.count());
        } else if (first) {
            reportOnStandardError("Мир отклонил вход при переподключении (", code,
                                  "); попытки продолжаются раз в несколько минут");
        } else {
            printErrorLine(ru("Вход при переподключении всё ещё отклоняется (причина ") +
                           std::to_string(code) + ru("), попыток: ") +
                           std::to_string(recoveryFailures_.count()));
        }
        return;
    }
    switch (report) {
        case FailureStreak::Report::Full:
            reportOnStandardError("Переподключение не удалось (", code,
                                  code == SDK_RC_RATE_LIMITED
                                      ? "); его мог исчерпать кто-то другой с того же адреса; "
                                        "попытки продолжаются"
                                      : "); попытки продолжаются");
            break;
        case FailureStreak::Report::Reminder:
            printErrorLine(ru("Переподключиться всё ещё не удаётся (причина ") +
                           std::to_string(code) + ru("), попыток: ") +
                           std::to_string(recoveryFailures_.count()));
            break;
        case FailureStreak::Report::Quiet:
            break;
    }
}

