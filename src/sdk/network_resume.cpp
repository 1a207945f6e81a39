// The network backend's kept session (protocol version 3): keeping it in the
// world's care after login, taking it over after a lost connection or in a
// new run (from the resume file), acknowledging the events handled, and
// telling what the world could not keep.

#include <ctime>

#include "console/operator_console.h"
#include "platform/local_time.h"
#include "protocol/monotonic_clock.h"
#include "sdk/connection_notes.h"
#include "sdk/network_backend.h"
#include "text/cp1251.h"

namespace {

// A wall-clock moment as "dd.mm.yyyy hh:mm:ss", local time.
std::string momentText(long long seconds) {
    LocalTime local;
    if (!toLocalTime(static_cast<std::time_t>(seconds), local)) {
        return "?";
    }
    char text[32];
    std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local.fields);
    return text;
}

}  // namespace

int NetworkBackend::keepSessionIn(const std::string& path) {
    resumeFile_ = std::make_unique<ResumeFile>(path);
    return SDK_OK;
}

bool NetworkBackend::startKeeping(int session) {
    resumedRun_ = false;
    if (connection_.worldVersion() < wire::RESUMABLE_VERSION) {
        return true;  // a world that keeps no session: every loss is a new start
    }
    std::optional<ResumePoint> saved;
    if (resumeFile_ != nullptr) {
        std::string problem;
        saved = resumeFile_->load(problem);
        if (!saved && !problem.empty()) {
            printErrorLine(ru("Сеанс прежнего запуска не продолжен: ") + resumeFile_->path() + " (" +
                           problem + ru("); начат новый"));
        } else if (saved && (saved->world != serverName() ||
                             saved->citizen != attributeInt(SDK_ATTR_LOGIN_OWNER))) {
            printErrorLine(ru("Сеанс прежнего запуска не продолжен: ") + resumeFile_->path() +
                           ru(" хранит сеанс другого мира или гражданина; начат новый"));
            saved.reset();
        }
    }
    if (saved) {
        int lost = -1;
        const int rc = connection_.resume(saved->session, saved->token, saved->taken, true,
                                          REQUEST_TIMEOUT_MS, &lost);
        if (rc == SDK_OK) {
            point_ = *saved;
            point_.token = connection_.token();
            point_.taken = acknowledged_ = connection_.eventsReceived();
            resumedRun_ = true;
            saveResumePoint(false);
            printErrorLine(ru("Сеанс прежнего запуска продолжен: сказанное без бота будет передано"));
            return true;
        }
        if (!connection_.isOpen()) {
            resumeFile_->forget();  // refused for good: the next try starts afresh
            return false;
        }
        reportLoss(lost, saved->takenAt);
    }
    return keepFresh(session);
}

bool NetworkBackend::keepFresh(int session) {
    const int rc = connection_.keep(REQUEST_TIMEOUT_MS);
    if (rc != SDK_OK) {
        // A world that will not keep it (a tourist, no window): nothing to
        // resume later.
        if (resumeFile_ != nullptr) {
            resumeFile_->forget();
        }
        return connection_.isOpen();
    }
    point_ = ResumePoint{};
    point_.world = serverName();
    point_.citizen = attributeInt(SDK_ATTR_LOGIN_OWNER);
    point_.session = session;
    point_.token = connection_.token();
    point_.takenAt = static_cast<long long>(std::time(nullptr));
    acknowledged_ = 0;
    saveResumePoint(false);
    return true;
}

void NetworkBackend::saveResumePoint(bool progress) {
    if (resumeFile_ == nullptr || !connection_.kept()) {
        return;
    }
    const bool saved = progress ? resumeFile_->saveProgress(point_) : resumeFile_->save(point_);
    if (!saved && !progress) {
        printErrorLine(ru("Не удалось записать ") + resumeFile_->path() +
                       ru(": после перезапуска сеанс начнётся заново"));
    }
}

void NetworkBackend::noteTaken(std::uint32_t number) {
    point_.taken = number;
    point_.takenAt = static_cast<long long>(std::time(nullptr));
    saveResumePoint(true);
    if (connection_.isOpen() && number - acknowledged_ >= ACK_EVERY) {
        acknowledgeTaken(nowMs());
    }
}

void NetworkBackend::acknowledgeTaken(long long now) {
    if (connection_.acknowledge(point_.taken) == SDK_OK) {
        acknowledged_ = point_.taken;
        lastAckMs_ = now;
    }
}

void NetworkBackend::reportLoss(int lost, long long sinceS) {
    const std::string since = momentText(sinceS);
    const std::string until = momentText(static_cast<long long>(std::time(nullptr)));
    std::string note;
    if (lost >= 0) {
        note = ru("потеряно строк: ") + std::to_string(lost) + ru(", сказанных между ") + since +
               ru(" и ") + until;
    } else {
        note = ru("строки, сказанные между ") + since + ru(" и ") + until +
               ru(", могли быть потеряны (сколько, мир не знает)");
    }
    printErrorLine(ru("Мир не сохранил сеанс бота: ") + note);
    ConnectionNotes.lastLoss = note;
}

int NetworkBackend::resumeAfterLoss() {
    int lost = -1;
    const int rc = connection_.resume(point_.session, connection_.token(),
                                      connection_.eventsReceived(), false, REQUEST_TIMEOUT_MS,
                                      &lost);
    if (rc == SDK_OK) {
        point_.token = connection_.token();
        saveResumePoint(false);
        return SDK_OK;
    }
    if (rc == SDK_RC_NOT_RESUMABLE && connection_.isOpen()) {
        // The session is gone from the world: its avatars with it, and what
        // was said since it ended.
        reportLoss(lost, point_.takenAt);
        reportDepartures();
    }
    return rc;
}
