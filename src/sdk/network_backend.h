#pragma once

// The SDK backend that talks to a world server over TCP (docs/world-protocol.md).
//
// Login, world entry and state changes wait for the server's answer; console
// messages, chat and the like are queued and written together by the next
// SdkProcessEvents (while a backlog of received events is delivered, by the
// first after it, or within BATCH_MS). When the connection is lost after
// login, the backend reports it on standard error, sends departures for every
// avatar it had reported, and reconnects by itself with capped, jittered
// backoff: it logs in with the attributes last used, enters the same world,
// takes the same position, and the server's arrivals bring the roster back.
// When the world does not read as fast as the bot writes, SdkProcessEvents
// holds back (it takes in no new event until the output drains) rather than
// let the sends fail.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "client/world_connection.h"
#include "crypto/scram.h"
#include "protocol/messages.h"
#include "sdk/failure_streak.h"
#include "sdk/resume_file.h"
#include "sdk/retry_delay.h"
#include "sdk/sdk_backend.h"

class NetworkBackend final : public SdkBackend {
  public:
    static constexpr int CONNECT_TIMEOUT_MS = 5000;
    static constexpr int REQUEST_TIMEOUT_MS = 5000;
    // Longest wait of one SdkProcessEvents call when nothing is queued.
    static constexpr int IDLE_WAIT_MS = 200;
    // Unsent output past which processEvents takes in nothing new and only
    // waits for the world to read: the back-pressure of a world that cannot
    // keep up reaches it through TCP, and the output bound (where sends start
    // to fail) stays out of reach. A relayed line to 10 000 receivers queues
    // about 40 KB.
    static constexpr std::size_t OUTPUT_HIGH_WATER_BYTES = 1024 * 1024;
    // While received events wait to be delivered, the bot is working
    // through a backlog, and what it sends meanwhile leaves together: once
    // the backlog is done, or this much waits, or the oldest of it has
    // waited this long. A burst of lines then costs one write, not one each.
    static constexpr std::size_t BATCH_BYTES = 64 * 1024;
    static constexpr long long BATCH_MS = 2;
    static constexpr int FIRST_RETRY_MS = 100;
    static constexpr int MAX_RETRY_MS = 2000;
    // A connection must stay up this long before a loss starts the retry
    // delay from the beginning again; a world that takes the login and drops
    // at once keeps the delay at its longest.
    static constexpr int STABLE_CONNECTION_MS = 10000;
    // After a reconnection refused for the account (a changed password, a
    // removed citizen) the world will not take the same login soon: the
    // attempts go on in minutes, not seconds (half of each delay random).
    static constexpr int FIRST_REFUSED_RETRY_MS = 120000;
    static constexpr int MAX_REFUSED_RETRY_MS = 600000;
    // A kept session's events are acknowledged after this many, or this
    // long after the last acknowledgement, whichever comes first.
    static constexpr std::uint32_t ACK_EVERY = 64;
    static constexpr long long ACK_AFTER_MS = 1000;

    NetworkBackend();
    NetworkBackend(const NetworkBackend&) = delete;
    NetworkBackend& operator=(const NetworkBackend&) = delete;

    int initialise(int build) override;
    int createInstance(const std::string& address, int port, int reserved) override;
    // As createInstance, on a socket already connected to a world (a test's
    // end of a socket pair); the descriptor is the backend's from then on.
    // With no address to go back to, a lost connection is retried in vain.
    int createInstanceOn(int fd);
    bool isConnected() const { return connection_.isOpen(); }
    // Events received and not yet delivered to the handlers.
    std::size_t queuedEvents() const { return queued_.size(); }
    int login() override;
    int enterWorld(const std::string& world) override;
    int commitState() override;
    int processEvents(int argument) override;
    // The relay sends one text to many receivers, and each is a setString
    // and a sendConsoleMessage. The SDK's functions answer their common case
    // (the same text, one more receiver of the message being gathered) in
    // their callers' code, through consoleShortcut (sdk/console_shortcut.h);
    // what reaches these is the rest. A change of the console color or text
    // ends the in-line joining.
    int sendConsoleMessage(int session) override;
    int setInt(int attribute, int value) override;
    int setString(int attribute, const std::string& value) override;
    // The console text as last set and the message being gathered; both
    // stay valid as long as the backend.
    sdk_detail::ConsoleShortcut consoleShortcut() override {
        return {&attributeString(SDK_ATTR_CONSOLE_MESSAGE), &connection_.consoleGathering()};
    }

    int keepSessionIn(const std::string& path) override;
    int flushOutput(int timeoutMs) override;

  private:
    void beginInstance(const std::string& address, int port);
    // Moves what the connection has received into the delivery queue.
    void takeReceivedEvents();
    void queueEvent(const wire::Message& message);
    void noticeLoss(int code);
    // Delivers a departure for every avatar reported present.
    void reportDepartures();
    void tryRecovery();
    void scheduleRetry(RetryDelay& delay);
    // A failed reconnection: in full once per reason, then now and then.
    void reportRecoveryFailure(int code);
    void deliverQueued();
    // After the first login of a run: resumes the session kept in the
    // resume file when it is this world's and citizen's, else asks the world
    // to keep the new one. False when that cost the connection.
    bool startKeeping(int session);
    // Asks the world to keep the session just logged in; false when that
    // cost the connection.
    bool keepFresh(int session);
    // A lost connection of a kept session: takes it over on the new one.
    // SDK_OK, or the reason; the session is then the fresh one logged in.
    int resumeAfterLoss();
    // Writes the resume point whole (or, `progress`, its count in place).
    void saveResumePoint(bool progress);
    // A numbered event was handled: it is taken, and told to the world.
    void noteTaken(std::uint32_t number);
    void acknowledgeTaken(long long now);
    // Tells, on standard error and in the connection notes, what a session
    // that could not be resumed lost: `lost` lines (-1: unknown) said since
    // `sinceS`.
    void reportLoss(int lost, long long sinceS);
    std::string serverName() const { return address_ + ":" + std::to_string(port_); }
    // True when what waits to be sent should go now (see BATCH_BYTES).
    bool outputDue(long long now) const;
    int flushDue(long long now);

    bool initialised_ = false;
    bool created_ = false;
    std::string address_;
    int port_ = 0;
    WorldConnection connection_;
    // The password derived with the world's salt, for the next login by proof.
    scram::SaltedPassword saltedPassword_;
    std::optional<wire::Credentials> login_;  // the last successful login
    std::string world_;                   // the world last entered
    std::optional<wire::Message> state_;  // the position last taken there
    bool recovering_ = false;
    long long nextAttemptMs_ = 0;
    RetryDelay retry_{FIRST_RETRY_MS, MAX_RETRY_MS, STABLE_CONNECTION_MS};
    RetryDelay refusedRetry_{FIRST_REFUSED_RETRY_MS, MAX_REFUSED_RETRY_MS, 0};
    bool replaced_ = false;  // the world said another login took the session's place
    FailureStreak recoveryFailures_;
    std::minstd_rand jitter_;
    std::map<int, std::string> present_;  // sessions reported arrived and not left
    std::deque<SdkEvent> queued_;
    long long lastFlushMs_ = 0;

    std::unique_ptr<ResumeFile> resumeFile_;
    ResumePoint point_;           // the kept session: where it is, what was taken
    bool resumedRun_ = false;     // this run took over a former run's session
    std::uint32_t acknowledged_ = 0;
    long long lastAckMs_ = 0;
};
