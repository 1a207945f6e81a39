// Login, world entry and placement through the scripted SDK: the exact call
// sequence of a clean session and of each failure path.

#include "app/world_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/config_files.h"
#include "app/startup.h"
#include "app/startup_config.h"
#include "console/operator_console.h"
#include "support/bot_fixture.h"
#include "support/line_ends.h"
#include "support/test_system.h"
#include "text/cp1251.h"
#include "world/chat_log.h"

namespace {

// The handler registrations expected right after a successful SdkInitialise, in this exact order.
const std::vector<std::string> HANDLERS = {
    "SdkSetEventHandler(0, onAvatarArrived)", "SdkSetEventHandler(1, onAvatarMoved)",
    "SdkSetEventHandler(2, onAvatarLeft)",    "SdkSetEventHandler(6, onChatLine)",
    "SdkSetEventHandler(29, onConsoleMessage)",
};

// The calls expected for each login attempt. The credentials are set before every SdkLogin, so a
// retry with new answers repeats all seven calls with the new values.
std::vector<std::string> loginCalls(const std::string& citizen, const std::string& password) {
    return {"SdkSetInt(2, " + citizen + ")",
            "SdkSetString(3, " + password + ")",
            "SdkSetString(6, SDK Sample Application #1)",
            "SdkSetString(0, Tintbeacon)",
            "SdkSetBool(328, 1)",
            "SdkSetEventHandler(2, onAvatarLeft)",
            "SdkLogin()"};
}

// The placement calls for one commit. The arguments arrive as east-west, north-south and altitude,
// but the expected calls set them in the order shown. In the clean session, "142N 71E" becomes
// placeCalls(-71000, 142000, 0): north gives a positive north-south value and east a negative
// east-west one, each number times 1000.
std::vector<std::string> placeCalls(int eastWest, int northSouth, int altitude) {
    return {"SdkSetInt(198, " + std::to_string(eastWest) + ")",
            "SdkSetInt(200, " + std::to_string(northSouth) + ")",
            "SdkSetInt(199, " + std::to_string(altitude) + ")", "SdkSetInt(201, 500)",
            "SdkSetInt(203, 0)", "SdkCommitState()"};
}

std::vector<int> retryWaits;
// Installed as the login retry wait hook, this records each wait so the backoff sequence can be
// checked.
void recordRetryWait(int milliseconds) { retryWaits.push_back(milliseconds); }

class WorldSessionTest : public BotTest {
protected:
    void SetUp() override {
        BotTest::SetUp();
        // The account file holds four lines: citizen number, password, the colors answer and the
        // coefficient.
        writeFile("home.txt", "Atlantis\n142N 71E\n");
        writeFile("account.txt", "104\nsecret\nyes\n0.5\n");
        retryWaits.clear();
        setLoginRetryWait(recordRetryWait);
    }
    void TearDown() override {
        // The hook is cleared so the recorder does not outlive this fixture.
        setLoginRetryWait(nullptr);
        BotTest::TearDown();
    }
    void start() {
        // The chat log is opened before startup runs.
        openChatLog(CHAT_LOG_FILE);
        runStartup();
    }
};

TEST_F(WorldSessionTest, CleanSessionCallsTheSdkInOrder) {
    start();
    EXPECT_EQ(sdk.calls, concat({{"SdkInitialise(93)"},
                                 HANDLERS,
                                 {"SdkCreateInstance(127.0.0.1, 6670, 0)"},
                                 loginCalls("104", "secret"),
                                 {"SdkEnterWorld(Atlantis)"},
                                 placeCalls(-71000, 142000, 0)}));
    // A clean session prints the success line alone.
    EXPECT_EQ(outputLines(), std::vector<std::string>{"Успешно."});
}

TEST_F(WorldSessionTest, FailedInitialisationReasksTheAccountUntilItSucceeds) {
    // Two failed initialisations and then a third that succeeds; after each failure both account
    // questions are asked again.
    sdk.queueResult("SdkInitialise", 9);
    sdk.queueResult("SdkInitialise", 9);
    // The first answer pair goes to the first re-ask and the second pair to the second; login
    // follows initialisation, so only citizen 8 ever reaches SdkSetInt(2, ...).
    typeAnswers("7 pw1\n8 pw2\n");
    start();
    EXPECT_EQ(outputLines(), (std::vector<std::string>{
                                 "Ошибка (причина 9)", "Попробуйте еще раз", "Номер гражданства?",
                                 "Пароль привилегий?", "Ошибка (причина 9)", "Попробуйте еще раз",
                                 "Номер гражданства?", "Пароль привилегий?", "Успешно."}));
    // The first three calls are all SdkInitialise, so nothing else, not even the handlers, is set
    // up before initialisation succeeds.
    EXPECT_EQ(std::vector<std::string>(sdk.calls.begin(), sdk.calls.begin() + 3),
              (std::vector<std::string>{"SdkInitialise(93)", "SdkInitialise(93)",
                                        "SdkInitialise(93)"}));
    EXPECT_EQ(sdk.callsStartingWith("SdkSetInt(2,"), std::vector<std::string>{"SdkSetInt(2, 8)"});
    // The colors answer and coefficient in force survive the rewrite.
    EXPECT_EQ(readFile("account.txt"), withLineEnds("8\npw2\nyes\n0.5\n"));
}

TEST_F(WorldSessionTest, FailedLoginSetsTheNewCredentialsBeforeEveryAttempt) {
    // The first login is refused once, so the typed answers are asked for and the whole login
    // sequence repeats with them.
    sdk.queueResult("SdkLogin", SDK_RC_BAD_CREDENTIALS);
    typeAnswers("105\nright\n");
    start();
    EXPECT_EQ(sdk.calls, concat({{"SdkInitialise(93)"},
                                 HANDLERS,
                                 {"SdkCreateInstance(127.0.0.1, 6670, 0)"},
                                 loginCalls("104", "secret"),
                                 loginCalls("105", "right"),
                                 {"SdkEnterWorld(Atlantis)"},
                                 placeCalls(-71000, 142000, 0)}));
    EXPECT_EQ(outputLines(),
              (std::vector<std::string>{"Невозможно зайти (причина 14)", "Попробуйте еще раз",
                                        "Номер гражданства?", "Пароль привилегий?", "Успешно."}));
    // The new credentials are written back, with the colors answer and the coefficient kept.
    EXPECT_EQ(readFile("account.txt"), withLineEnds("105\nright\nyes\n0.5\n"));
}

TEST_F(WorldSessionTest, LoginsThatFailOnTheWayAreRetriedWithoutAskingAnything) {
    // Nobody at the console: a question would end the bot. A login refused
    // for its address's allowance (someone else there guessed passwords)
    // says nothing of the bot's own account.
    for (int rc : {SDK_RC_TIMEOUT, SDK_RC_CONNECTION_LOST, SDK_RC_RATE_LIMITED, SDK_RC_TIMEOUT,
                   SDK_RC_TIMEOUT, SDK_RC_TIMEOUT, SDK_RC_TIMEOUT}) {
        // Seven transient failures queued, with codes 6, 7, 21, 6, 6, 6, 6, so the eighth SdkLogin
        // succeeds; every attempt resends citizen 104.
        sdk.queueResult("SdkLogin", rc);
    }
    start();
    EXPECT_EQ(sdk.callsStartingWith("SdkLogin"), std::vector<std::string>(8, "SdkLogin()"));
    EXPECT_EQ(sdk.callsStartingWith("SdkSetInt(2,"),
              std::vector<std::string>(8, "SdkSetInt(2, 104)"));
    // The wait starts at 100 and doubles after each failure, capped at 2000: 100, 200, 400, 800,
    // 1600, then 2000 twice.
    EXPECT_EQ(retryWaits, (std::vector<int>{100, 200, 400, 800, 1600, 2000, 2000}));
    // The failure line once for each new reason, not once per attempt.
    EXPECT_EQ(outputLines(), (std::vector<std::string>{
                                 "Невозможно зайти (причина 6)", "Невозможно зайти (причина 7)",
                                 "Невозможно зайти (причина 21)", "Невозможно зайти (причина 6)",
                                 "Успешно."}));
    // Compared without withLineEnds, since the file is never rewritten here.
    EXPECT_EQ(readFile("account.txt"), "104\nsecret\nyes\n0.5\n");
}

TEST_F(WorldSessionTest, RefusedCredentialsWithNobodyToAskLeaveTheAccountFileWhole) {
    // No answers are typed, so asking for new credentials finds standard input closed and the run
    // ends by throwing ProgramExit.
    sdk.queueResult("SdkLogin", SDK_RC_BAD_CREDENTIALS);
    try {
        start();
        ADD_FAILURE() << "the login went on without an answer";
    } catch (const ProgramExit& exit) {
        EXPECT_EQ(exit.status, INPUT_ENDED_STATUS);
    }
    EXPECT_EQ(readFile("account.txt"), "104\nsecret\nyes\n0.5\n");
    // The last error line names the file and the unanswered question.
    EXPECT_EQ(splitLines(errors()).back(),
              "Стандартный ввод закрыт, а ответ не получен: номер гражданства для account.txt "
              "(прежние номер и пароль не подошли). Бот остановлен; ответьте на вопросы, "
              "запустив его один раз вручную в его рабочем каталоге.");
}

TEST_F(WorldSessionTest, AnAccountFileWrittenFromAnswersIsTheOwnersAlone) {
    std::remove("account.txt");
    // Answers on one line, separated by spaces, are read as the four account answers.
    typeAnswers("104 pw yes 0.2\n");
    start();
    // The mode is checked only where files carry POSIX modes; the file must be readable and
    // writable by its owner alone.
    if (FILES_HAVE_POSIX_MODES) {
        struct stat info {};
        ASSERT_EQ(::stat("account.txt", &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(readFile("account.txt"), withLineEnds("104\npw\nyes\n0.2\n"));
}

TEST_F(WorldSessionTest, EachReasonLineIsExplainedInWordsOnStandardError) {
    const struct {
        const char* operation;
        int rc;
        const char* answers;
        const char* explanation;
    } cases[] = {
        {"SdkCreateInstance", SDK_RC_CONNECT_FAILED, "",
         "Причина 5: не удалось подключиться: по этому адресу и порту никто не слушает или он "
         "недоступен. Адрес «127.0.0.1», порт «6670» (из address.txt)."},
        {"SdkLogin", SDK_RC_BAD_CREDENTIALS, "104 secret",
         "Причина 14: неверные данные входа: неизвестный номер гражданства или неверный пароль. "
         "Номер гражданства «104» и пароль привилегий (account.txt)."},
        {"SdkLogin", SDK_RC_TIMEOUT, "",
         "Причина 6: сервер не ответил вовремя. Адрес «127.0.0.1», порт «6670» (из address.txt); "
         "вход будет повторяться, пока мир не ответит."},
        {"SdkLogin", SDK_RC_WORLD_NOT_PROVEN, "",
         "Причина 25: мир не подтвердил себя: сервер не доказал, что знает пароль этого "
         "гражданина; возможно, это не тот мир, за который он себя выдает. Адрес «127.0.0.1», "
         "порт «6670» (из address.txt): пароль ему не отправлялся. Проверьте, что это адрес "
         "вашего мира; вход будет повторяться со всё большими паузами."},
        {"SdkEnterWorld", SDK_RC_NO_SUCH_WORLD, "",
         "Причина 15: такого мира нет: сервер не держит мир с таким названием. Мир «Atlantis» "
         "(из home.txt)."},
        {"SdkCommitState", SDK_RC_NOT_IN_WORLD, "",
         "Причина 16: сеанс не в мире: операции нужно, чтобы сеанс был в мире. Координаты "
         "«142N 71E» (из home.txt)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // The fixture's setup runs again for each case; errors() must then hold only this case's
        // explanation.
        SetUp();
        sdk.queueResult(c.operation, c.rc);
        typeAnswers(c.answers);
        // Failures that end the run throw ProgramExit; catching it lets the checks run either way.
        try {
            start();
        } catch (const ProgramExit&) {
        }
        EXPECT_EQ(splitLines(errors()), std::vector<std::string>{c.explanation});
        // Standard output keeps the reason line as it was, with no words added.
        const std::string reasonLine = "(причина " + std::to_string(c.rc) + ")";
        bool found = false;
        for (const std::string& line : outputLines()) {
            found = found || line.find(reasonLine) != std::string::npos;
        }
        EXPECT_TRUE(found);
    }
}

TEST_F(WorldSessionTest, CoordinatesThatDoNotReadAreShownWithTheirForm) {
    writeFile("home.txt", "Atlantis\nnowhere\n");
    start();
    // Unreadable coordinates are reported once on standard error together with the expected form;
    // with no failure queued, the run carries on.
    EXPECT_EQ(errors(), "Координаты «nowhere» (из home.txt) не читаются; нужна запись вида 142N "
                        "71E или 50S 10W 1a.\n");
}

TEST_F(WorldSessionTest, CitizenNumberIsReadLikeAtoi) {
    // Leading spaces are skipped and trailing letters ignored, so "  42abc" gives 42; the
    // three-line file with no coefficient still starts.
    writeFile("account.txt", "  42abc\nsecret\nno\n");
    start();
    EXPECT_EQ(sdk.callsStartingWith("SdkSetInt(2,"), std::vector<std::string>{"SdkSetInt(2, 42)"});
}

TEST_F(WorldSessionTest, FailedWorldEntryFallsBackToWelcomeAtTheCentre) {
    std::remove("home.txt");
    typeAnswers("Atlantis\n142N 71E\n");
    // Atlantis is refused with 15; the fallback SdkEnterWorld returns 3, yet placement and success
    // follow.
    sdk.queueResult("SdkEnterWorld", SDK_RC_NO_SUCH_WORLD);
    sdk.queueResult("SdkEnterWorld", 3);  // the fallback's result is not looked at
    start();
    EXPECT_EQ(sdk.callsStartingWith("SdkEnterWorld"),
              (std::vector<std::string>{"SdkEnterWorld(Atlantis)", "SdkEnterWorld(welcome)"}));
    const std::vector<std::string> tail(sdk.calls.end() - 6, sdk.calls.end());
    // After the fallback, the bot is placed at the centre, 0, 0, 0.
    EXPECT_EQ(tail, placeCalls(0, 0, 0));
    EXPECT_EQ(outputLines().back(), "Успешно.");
    EXPECT_EQ(outputLines().at(outputLines().size() - 2),
              "Невозможно зайти в мир. (причина 15). Захожу в welcome.");
    // home.txt came from typed answers, so it is rewritten, keeping the world name and storing the
    // centre coordinates.
    EXPECT_EQ(readFile("home.txt"), withLineEnds("Atlantis\n0S 0W\n"));
}

TEST_F(WorldSessionTest, AServerWithNeitherWorldIsToldSoAndTheCoordinatesAreNotBlamed) {
    // Both worlds are refused and both commits fail, the second one being the commit at the
    // centre.
    sdk.queueResult("SdkEnterWorld", SDK_RC_NO_SUCH_WORLD);
    sdk.queueResult("SdkEnterWorld", SDK_RC_NO_SUCH_WORLD);
    sdk.queueResult("SdkCommitState", SDK_RC_NOT_IN_WORLD);
    sdk.queueResult("SdkCommitState", SDK_RC_NOT_IN_WORLD);
    start();
    // Standard output keeps its lines as they were.
    EXPECT_EQ(outputLines(), (std::vector<std::string>{
                                 "Невозможно зайти в мир. (причина 15). Захожу в welcome.",
                                 "Неверные координаты (причина 16)", "Захожу в центр мира"}));
    EXPECT_EQ(splitLines(errors()),
              (std::vector<std::string>{
                  "Причина 15: такого мира нет: сервер не держит мир с таким названием. Мир "
                  "«Atlantis» (из home.txt).",
                  "Причина 15: такого мира нет: сервер не держит мир с таким названием. Запасной "
                  "мир «welcome» тоже недоступен: сервер не держит ни «Atlantis», ни «welcome». "
                  "Бот остаётся вне мира и ничего не услышит; впишите в home.txt мир, который "
                  "есть на этом сервере, и перезапустите бота.",
                  "Причина 16: сеанс не в мире: операции нужно, чтобы сеанс был в мире. Бот не "
                  "вошёл ни в один мир, поэтому встать ему негде; координаты тут ни при чём."}));
}

TEST_F(WorldSessionTest, MalformedCoordinatesGoToTheCentre) {
    std::remove("home.txt");
    // An empty coordinates answer sends the bot to the centre, and the file is written with 0S 0W.
    typeAnswers("Atlantis\n\n");
    start();
    const std::vector<std::string> tail(sdk.calls.end() - 6, sdk.calls.end());
    EXPECT_EQ(tail, placeCalls(0, 0, 0));
    const auto lines = outputLines();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"Неверные координаты. Захожу в центр мира", "Успешно."}));
    EXPECT_EQ(readFile("home.txt"), withLineEnds("Atlantis\n0S 0W\n"));
}

TEST_F(WorldSessionTest, FailedPlacementTriesTheCentreOnceAndASecondFailureIsSilent) {
    // Each pass reruns the setup. A first commit failing with 4 leads to one try at the centre;
    // when that fails too, nothing further is printed.
    for (bool secondFails : {false, true}) {
        SCOPED_TRACE(secondFails);
        SetUp();
        sdk.queueResult("SdkCommitState", 4);
        if (secondFails) {
            sdk.queueResult("SdkCommitState", 4);
        }
        start();
        // The last twelve calls are two placements: the home spot, then the centre.
        const std::vector<std::string> tail(sdk.calls.end() - 12, sdk.calls.end());
        EXPECT_EQ(tail, concat({placeCalls(-71000, 142000, 0), placeCalls(0, 0, 0)}));
        std::vector<std::string> expected = {"Неверные координаты (причина 4)",
                                             "Захожу в центр мира"};
        if (!secondFails) {
            expected.push_back("Успешно.");
        }
        EXPECT_EQ(outputLines(), expected);
        // home.txt came from the file, so it is not rewritten.
        EXPECT_EQ(readFile("home.txt"), "Atlantis\n142N 71E\n");
        // The coordinates in force change to the centre in memory while the file stays as it was.
        EXPECT_EQ(StartupConfig.coordinates, "0S 0W");
    }
}

}  // namespace

namespace {
// A settable clock for the session; the test moves sessionNow by hand.
long long sessionNow = 0;
long long sessionClockForTest() { return sessionNow; }
}  // namespace

TEST_F(WorldSessionTest, LimitsAreWaitedOutAndAWorldThatRefusedTheNameIsTriedUntilItIsFree) {
    // Someone at the bot's address spent its connections; another bot holds
    // the bot's name in Atlantis until the third try.
    sessionNow = 0;
    setSessionClock(sessionClockForTest);
    // Two rate-limited instance creations before a third succeeds, with the same backoff hook
    // giving waits of 100 and 200.
    sdk.queueResult("SdkCreateInstance", SDK_RC_RATE_LIMITED);
    sdk.queueResult("SdkCreateInstance", SDK_RC_RATE_LIMITED);
    // Atlantis refuses the name, the fallback to welcome succeeds, and the next Atlantis try is
    // refused again.
    sdk.queueResult("SdkEnterWorld", SDK_RC_NAME_IN_USE);
    sdk.queueResult("SdkEnterWorld", SDK_OK);  // the fallback
    sdk.queueResult("SdkEnterWorld", SDK_RC_NAME_IN_USE);
    start();
    EXPECT_EQ(sdk.callsStartingWith("SdkCreateInstance").size(), 3u);
    EXPECT_EQ(retryWaits, (std::vector<int>{100, 200}));
    const std::string errorText = errors();
    EXPECT_NE(errorText.find("кто-то другой с того же адреса"), std::string::npos);
    EXPECT_NE(errorText.find("занято другим ботом"), std::string::npos);
    EXPECT_EQ(outputLines(), (std::vector<std::string>{
                                 "Невозможно зайти в мир. (причина 22). Захожу в welcome.",
                                 "Успешно."}));
    // Tried again every ten seconds, not in between; once in, the bot stands
    // at the spot it was asked for, and says so on standard error alone.
    const auto tries = [this] { return sdk.callsStartingWith("SdkEnterWorld(Atlantis)").size(); };
    // At 9999 it is too early to try; at 10000 the retry is refused by the last queued result;
    // 15000 falls between retries; at 20000 the try succeeds, since unqueued calls succeed; at
    // 40000 the bot is already in, so there is no further try: three Atlantis tries in all.
    for (long long at : {9999LL, 10000LL, 15000LL, 20000LL, 40000LL}) {
        sessionNow = at;
        retryAskedWorld();
    }
    EXPECT_EQ(tries(), 3u);
    // Once in Atlantis, the bot is placed at the home spot from home.txt.
    const std::vector<std::string> tail(sdk.calls.end() - 6, sdk.calls.end());
    EXPECT_EQ(tail, placeCalls(-71000, 142000, 0));
    EXPECT_NE(errors().find("освободилось"), std::string::npos);
    // Standard output gains no line from the later entry.
    EXPECT_EQ(outputLines().size(), 2u);
    // Resetting the clock keeps the fake from outliving this test.
    setSessionClock(nullptr);
}
