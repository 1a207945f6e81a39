// The start-up sequence run for real: files in a temporary directory, answers
// from a scripted standard input, SDK calls recorded by the scripted backend.

#include "app/startup.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>

#include "app/startup_config.h"
#include "console/operator_console.h"
#include "server/server_log.h"
#include "support/bot_fixture.h"
#include "support/line_ends.h"
#include "text/coordinates.h"
#include "text/cp1251.h"
#include "text/number_text.h"
#include "world/chat_log.h"

namespace {

// The expected prompt lines on standard output, compared line for line. The entry point's three
// lines come before the account questions.
const std::vector<std::string> ENTRY_QUESTIONS = {
    "Задайте точку входа",
    "Название мира? Пример: welcome",
    "Координаты? Пример: 142N 71E. Еще пример: 50S 10W 1a. По умолчанию: центр мира.",
};
const std::string CITIZEN_QUESTION = "Номер гражданства?";
const std::string PASSWORD_QUESTION = "Пароль привилегий?";
const std::string COLORS_QUESTION = "Разрешить пользователям выбирать цвет текста (yes,no)?";
const std::vector<std::string> BRIGHTNESS_QUESTION = {
    "Задайте допустимый коэффициент максимальной яркости RGB цветов:",
    "число от 0.0 до 0.9. При значении 0.0 цвета никак не ограничиваются",
};
// These are printed when a colors or brightness answer is not recognised. Tests search for them
// anywhere in the output.
const std::string COLORS_NOT_RECOGNISED =
    "Ответ не распознан. Цвета для пользователей будут отключены.";
const std::string BRIGHTNESS_NOT_RECOGNISED =
    "Ответ не распознан. Значение коэффициента выбрано по умолчанию.";

// Adds two steps used throughout this file: opening the chat log before start-up, and writing home
// and account files that need no answers.
class StartupTest : public BotTest {
protected:
    // The chat log is opened first, because the first-start test expects a session line in
    // chat.txt afterwards.
    void runStartupWithLog() {
        openChatLog(CHAT_LOG_FILE);
        runStartup();
    }
    void writeCompleteFiles() {
        // Every line ends with a newline, because an unended last line makes start-up ask again.
        writeFile("home.txt", "welcome\n142N 71E\n");
        // The four lines are the citizen number, the password, the yes or no for colors, and the
        // brightness limit.
        writeFile("account.txt", "104\nsecret\nyes\n0.4\n");
    }
};

// With no files present, every question is asked. Each file is written once its answers are in,
// and the scripted SDK records the whole login and world entry in order.
TEST_F(StartupTest, FirstStartAsksEverythingAndWritesEachFileAtItsTime) {
    // One answer per line: a world name with a space and non-ASCII letters, coordinates, citizen,
    // password, y for colors, and 0.3 for brightness.
    typeAnswers("Мир Грёз\n50S 10W 1a\n104\nпароль\ny\n0.3\n");
    runStartupWithLog();

    EXPECT_EQ(outputLines(), concat({ENTRY_QUESTIONS,
                                     {CITIZEN_QUESTION, PASSWORD_QUESTION, COLORS_QUESTION},
                                     BRIGHTNESS_QUESTION,
                                     {"Успешно."}}));
    // address.txt is written with the default address and port, although no question covers it.
    EXPECT_EQ(readFile("address.txt"), withLineEnds("127.0.0.1\n6670\n"));
    EXPECT_EQ(readFile("home.txt"), withLineEnds(ru("Мир Грёз") + "\n50S 10W 1a\n"));
    EXPECT_EQ(readFile("account.txt"), withLineEnds("104\n" + ru("пароль") + "\nyes\n0.3\n"));
    EXPECT_TRUE(StartupConfig.colorsAllowed);
    EXPECT_DOUBLE_EQ(StartupConfig.brightnessLimit, 0.3);

    // The exact list fixes the order: handlers are registered before the instance is created,
    // credentials are set before login, and the world is entered before the state commit. Numeric
    // arguments are compared just as they appear.
    EXPECT_EQ(sdk.calls, (std::vector<std::string>{
                             "SdkInitialise(93)",
                             "SdkSetEventHandler(0, onAvatarArrived)",
                             "SdkSetEventHandler(1, onAvatarMoved)",
                             "SdkSetEventHandler(2, onAvatarLeft)",
                             "SdkSetEventHandler(6, onChatLine)",
                             "SdkSetEventHandler(29, onConsoleMessage)",
                             "SdkCreateInstance(127.0.0.1, 6670, 0)",
                             "SdkSetInt(2, 104)",
                             "SdkSetString(3, " + ru("пароль") + ")",
                             "SdkSetString(6, SDK Sample Application #1)",
                             "SdkSetString(0, Tintbeacon)",
                             "SdkSetBool(328, 1)",
                             "SdkSetEventHandler(2, onAvatarLeft)",
                             "SdkLogin()",
                             "SdkEnterWorld(" + ru("Мир Грёз") + ")",
                             "SdkSetInt(198, 10000)",
                             "SdkSetInt(200, -50000)",
                             "SdkSetInt(199, 1000)",
                             "SdkSetInt(201, 500)",
                             "SdkSetInt(203, 0)",
                             "SdkCommitState()",
                         }));
    // chat.txt holds just the session header line, checked by its prefix only.
    const auto log = splitLines(readFile("chat.txt"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind(ru("***Сеанс чата "), 0), 0u);
}

// Complete files are used as they are: nothing is asked and nothing is rewritten, so their bare LF
// endings stay byte for byte.
TEST_F(StartupTest, CompleteFilesAskNothingAndAreKept) {
    writeCompleteFiles();
    runStartupWithLog();
    EXPECT_EQ(outputLines(), std::vector<std::string>{"Успешно."});
    EXPECT_EQ(readFile("home.txt"), "welcome\n142N 71E\n");
    EXPECT_EQ(readFile("account.txt"), "104\nsecret\nyes\n0.4\n");
    EXPECT_EQ(sdk.callsStartingWith("SdkEnterWorld"), std::vector<std::string>{"SdkEnterWorld(welcome)"});
}

// Each home file lacks one thing: the final newline, the world name, or the coordinates line. Any
// of these brings back both entry questions and a full rewrite.
TEST_F(StartupTest, HomeFileIsAskedAgainWhenIncomplete) {
    for (const std::string& home : {std::string("welcome\n142N 71E"), std::string("\n142N 71E\n"),
                                    std::string("welcome\n")}) {
        SCOPED_TRACE(home);
        startFresh();
        writeFile("home.txt", home);
        // This account file is complete with no, so only the home questions may appear.
        writeFile("account.txt", "104\nsecret\nno\n");
        typeAnswers("welcome\n142N 71E\n");
        runStartupWithLog();
        EXPECT_EQ(outputLines(), concat({ENTRY_QUESTIONS, {"Успешно."}}));
        EXPECT_EQ(readFile("home.txt"), withLineEnds("welcome\n142N 71E\n"));
    }
}

// For each account file, the test checks whether start-up asks again, which colors and brightness
// result, and whether the file is rewritten from the typed answers or left alone.
TEST_F(StartupTest, AccountFileRulesDecideWhatIsAsked) {
    const struct {
        const char* account;
        bool asked;
        bool colorsAllowed;
        double brightness;
    } cases[] = {
        {"104\nsecret\nyes\n0.4\n", false, true, 0.4},
        {"104\nsecret\nYes\n0.4\n", false, false, 0.4},     // only "yes" allows colors
        {"104\n\nyes\n0.2\n", false, true, 0.2},            // empty password is accepted
        {"104\nsecret\nyes\nabc\n", false, true, -1.0},     // not a number, taken as it comes
        {"104\nsecret\nno\n", false, false, 0.4},           // "no" needs no fourth line
        {"104\nsecret\nyes\n", true, true, 0.25},           // "yes" does
        {"104\nsecret\nyes\n0.4", true, true, 0.25},        // line 4 must be ended
        {"\nsecret\nyes\n0.4\n", true, true, 0.25},         // citizen missing
        {"104\nsecret\nno", true, true, 0.25},              // unended "no"
        {"104\r\nsecret\r\nyes\r\n0.5\r\n", false, true, 0.5},  // CR LF line ends
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        startFresh();
        writeFile("home.txt", "welcome\n0N 0W\n");
        writeFile("account.txt", c.account);
        // The typed answers are read only if questions are asked; otherwise they stay unread.
        typeAnswers("7\npw\nyes\n0.25\n");
        runStartupWithLog();
        EXPECT_EQ(StartupConfig.colorsAllowed, c.colorsAllowed);
        EXPECT_DOUBLE_EQ(StartupConfig.brightnessLimit, c.brightness);
        // The citizen question appearing shows that the whole account was asked for again.
        EXPECT_EQ(output().find("Номер гражданства?") != std::string::npos, c.asked);
        if (c.asked) {
            EXPECT_EQ(readFile("account.txt"), withLineEnds("7\npw\nyes\n0.25\n"));
        } else {
            EXPECT_EQ(readFile("account.txt"), c.account);
        }
    }
}

// Answers are separated by spaces here. A rejected colors answer leaves just two lines in
// account.txt, and a rejected brightness leaves three; either way the brightness falls back to
// 0.4.
TEST_F(StartupTest, ColorsAndBrightnessAnswers) {
    // Typed answers accept Y, y, yes, N, n and No but not YES, while a file line must read exactly
    // yes.
    const struct {
        const char* answers;
        const char* accountFile;
        bool colorsAllowed;
        double brightness;
        bool colorsRejected;
        bool brightnessRejected;
    } cases[] = {
        {"1 p Y 0.9", "1\np\nyes\n0.9\n", true, 0.9, false, false},
        {"1 p yes 0", "1\np\nyes\n0\n", true, 0.0, false, false},
        {"1 p N", "1\np\nno\n", false, 0.4, false, false},
        {"1 p No", "1\np\nno\n", false, 0.4, false, false},
        {"1 p maybe", "1\np\n", false, 0.4, true, false},
        {"1 p YES", "1\np\n", false, 0.4, true, false},
        {"1 p y 0.95", "1\np\nyes\n", true, 0.4, false, true},
        {"1 p y 0,5", "1\np\nyes\n", true, 0.4, false, true},
        {"1 p y -0.1", "1\np\nyes\n", true, 0.4, false, true},
        {"1 p y bright", "1\np\nyes\n", true, 0.4, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers);
        startFresh();
        writeFile("home.txt", "welcome\n0N 0W\n");
        typeAnswers(c.answers);
        runStartupWithLog();
        EXPECT_EQ(readFile("account.txt"), withLineEnds(c.accountFile));
        EXPECT_EQ(StartupConfig.colorsAllowed, c.colorsAllowed);
        EXPECT_DOUBLE_EQ(StartupConfig.brightnessLimit, c.brightness);
        EXPECT_EQ(output().find(COLORS_NOT_RECOGNISED) != std::string::npos, c.colorsRejected);
        EXPECT_EQ(output().find(BRIGHTNESS_NOT_RECOGNISED) != std::string::npos,
                  c.brightnessRejected);
        // The brightness question is asked only when colors were allowed.
        EXPECT_EQ(output().find(BRIGHTNESS_QUESTION[0]) != std::string::npos, c.colorsAllowed);
    }
}

// What start-up takes from its three files, and what it asks and writes.
std::string startupOutcome() {
    // Joins every StartupConfig field with a bar, so a single comparison covers them all.
    // std::to_string prints the brightness with six decimals, e.g. 0.4 as 0.400000.
    return StartupConfig.serverAddress + "|" + StartupConfig.port + "|" + StartupConfig.worldName +
           "|" + StartupConfig.coordinates + "|" + StartupConfig.citizenNumber + "|" +
           StartupConfig.privilegePassword + "|" + (StartupConfig.colorsAllowed ? "yes" : "no") +
           "|" + std::to_string(StartupConfig.brightnessLimit);
}

// Replaces every LF with CR LF, so an LF-only text becomes its CR LF twin.
std::string withCrLf(const std::string& text) {
    std::string crlf;
    for (char c : text) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return crlf;
}

// Each set of files runs twice, as written and with CR LF endings. The outcome, the printed
// dialogue and the rewritten address.txt must match, and no CR may reach the parsed values.
TEST_F(StartupTest, CrLfFilesReadAsLfFilesDo) {
    const struct {
        const char* address;
        const char* home;
        const char* account;
    } cases[] = {
        {"10.1.2.3\n7001\n", "welcome\n142N 71E\n", "104\nsecret\nyes\n0.4\n"},
        {"\n7001\n", "Atlantis\n\n", "104\n\nno\n"},                   // empty lines stay empty
        {"10.1.2.3\n", "welcome\n142N 71E", "104\nsecret\nyes\n0.4"},  // unended: asked
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        std::string outcomes[2];
        std::string outputs[2];
        std::string written[2];
        for (int crlf = 0; crlf < 2; ++crlf) {
            auto file = [crlf](const char* text) {
                return crlf ? withCrLf(text) : std::string(text);
            };
            startFresh();
            writeFile("address.txt", file(c.address));
            writeFile("home.txt", file(c.home));
            writeFile("account.txt", file(c.account));
            // These answers fill whatever the files leave open. In the last case, the unended home
            // and account lines bring back their questions.
            typeAnswers("welcome\n1N 1W\n7 pw no\n");
            runStartupWithLog();
            outcomes[crlf] = startupOutcome();
            outputs[crlf] = output();
            written[crlf] = readFile("address.txt");
        }
        EXPECT_EQ(outcomes[1], outcomes[0]);
        EXPECT_EQ(outputs[1], outputs[0]);
        EXPECT_EQ(written[1], written[0]);
        EXPECT_EQ(outcomes[0].find('\r'), std::string::npos) << outcomes[0];
    }
}

// The number and text helpers must behave the same under a Russian locale. If the locale still
// reads C after the attempt, none is installed and the test is skipped.
TEST_F(StartupTest, NumbersReadAndWrittenIgnoreTheRussianLocale) {
    setRussianLocale();
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    if (locale == "C") {
        GTEST_SKIP() << "no Russian locale installed";
    }
    // Where the locale's decimal point is a comma, the C library reads "0.4" as 0.
    EXPECT_DOUBLE_EQ(textToReal("0.4"), 0.4) << locale;
    // A comma is not taken as a decimal point, and -1.0 is the value given for unreadable text.
    EXPECT_DOUBLE_EQ(textToReal("0,4"), -1.0) << locale;
    EXPECT_EQ(textToInt("6670"), 6670) << locale;
    // A Russian code page takes 0xA0 for a space; the bot's numbers do not.
    const std::string space = "\xA0";
    EXPECT_EQ(leadingInt(space + "7"), 0) << locale;
    EXPECT_EQ(parseCoordinates(space + "5N 5W"), std::nullopt) << locale;
    // Worked example: 1.5N 2.25W 0.5a becomes {2250, 500, 1500}, so each unit is scaled by 1000
    // and W comes out positive. Writing back, -2250 prints as 2.25E.
    EXPECT_EQ(parseCoordinates("1.5N 2.25W 0.5a"), (Position{2250, 500, 1500})) << locale;
    EXPECT_EQ(coordinatesText(1500, -2250, 500), "1.5N 2.25E 0.5a") << locale;
    const std::string stamp = currentTimestamp();
    // Fixed widths of 19 and 29 characters show that the locale changes nothing in either stamp.
    EXPECT_EQ(stamp.size(), 19u) << stamp;
    EXPECT_EQ(logTimestamp(std::chrono::system_clock::time_point{}).size(), 29u) << locale;
    // A UTF-8 letter whose second byte a Russian code page calls a space (0xA0
    // in "Р") stays within one answer word.
    typeAnswers("Раз Два");
    // Two calls take the two words in turn, each whole.
    EXPECT_EQ(readAnswerWord("word"), ru("Раз")) << locale;
    EXPECT_EQ(readAnswerWord("word"), ru("Два")) << locale;
    // The C locale is restored so that later tests are not affected.
    std::setlocale(LC_ALL, "C");
}

// An empty line falls back to the default for that line only, and the file is written back in full
// with both lines ended.
TEST_F(StartupTest, AddressFileLinesTakePrecedenceAndAreWrittenBack) {
    writeCompleteFiles();
    writeFile("address.txt", "10.1.2.3\n\n");
    runStartupWithLog();
    EXPECT_EQ(readFile("address.txt"), withLineEnds("10.1.2.3\n6670\n"));
    EXPECT_EQ(sdk.callsStartingWith("SdkCreateInstance"),
              std::vector<std::string>{"SdkCreateInstance(10.1.2.3, 6670, 0)"});

    startFresh();
    writeCompleteFiles();
    // Here the address line is empty and the port line is unended, yet 7001 is still used.
    writeFile("address.txt", "\n7001");
    runStartupWithLog();
    EXPECT_EQ(readFile("address.txt"), withLineEnds("127.0.0.1\n7001\n"));
    EXPECT_EQ(sdk.callsStartingWith("SdkCreateInstance"),
              std::vector<std::string>{"SdkCreateInstance(127.0.0.1, 7001, 0)"});
}

// A directory placed at address.txt.tmp blocks the rewrite. Start-up must keep the old content,
// still succeed, and report the problem only on standard error.
TEST_F(StartupTest, AConfigurationFileThatCannotBeReplacedKeepsItsOldContent) {
    writeCompleteFiles();
    writeFile("address.txt", "10.1.2.3\n");
    std::filesystem::create_directories("address.txt.tmp/in-the-way");
    runStartupWithLog();
    EXPECT_EQ(readFile("address.txt"), "10.1.2.3\n");
    EXPECT_EQ(outputLines(), std::vector<std::string>{"Успешно."});
    EXPECT_EQ(errors(), "Не удаётся записать файл address.txt (мешает каталог); бот продолжает "
                        "работу без него\n");
}

TEST_F(StartupTest, EndOfInputWhileAskingEndsTheProgramNamingTheMissingAnswer) {
    // Input ending at each question in turn: none may be taken as an empty
    // answer, and the message says which answer, for which file, and why.
    const struct {
        const char* home;     // nullptr: no file
        const char* account;  // nullptr: no file
        const char* answers;
        const char* awaited;
    } cases[] = {
        {nullptr, nullptr, "", "название мира для home.txt (файла home.txt нет)"},
        {nullptr, nullptr, "welcome\n", "координаты для home.txt (файла home.txt нет)"},
        {"welcome\n", nullptr, "", "название мира для home.txt (home.txt неполон)"},
        {nullptr, nullptr, "welcome\n0N 0W\n",
         "номер гражданства для account.txt (файла account.txt нет)"},
        {"welcome\n0N 0W\n", "5\npw\n", "", "номер гражданства для account.txt (account.txt неполон)"},
        {nullptr, nullptr, "welcome\n0N 0W\n5",
         "пароль привилегий для account.txt (файла account.txt нет)"},
        {nullptr, nullptr, "welcome\n0N 0W\n5 pw",
         "ответ yes или no о цветах для account.txt (файла account.txt нет)"},
        {nullptr, nullptr, "welcome\n0N 0W\n5 pw y",
         "коэффициент яркости для account.txt (файла account.txt нет)"},
    };
    // The exit handler throws ProgramExit, so the catch receives the status with which start-up
    // gave up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.awaited);
        startFresh();
        if (c.home != nullptr) {
            writeFile("home.txt", c.home);
        }
        if (c.account != nullptr) {
            writeFile("account.txt", c.account);
        }
        typeAnswers(c.answers);
        try {
            runStartupWithLog();
            ADD_FAILURE() << "start-up went on without answers";
        } catch (const ProgramExit& exit) {
            EXPECT_EQ(exit.status, INPUT_ENDED_STATUS);
        }
        EXPECT_EQ(errors(), "Стандартный ввод закрыт, а ответ не получен: " +
                                std::string(c.awaited) +
                                ". Бот остановлен; ответьте на вопросы, запустив его один раз "
                                "вручную в его рабочем каталоге.\n");
        // No SDK call is made until every answer is in.
        EXPECT_TRUE(sdk.calls.empty());
    }
}

// A queued connect failure from SdkCreateInstance makes start-up exit with status 1 and print the
// reason code. account.txt is already written at that point, but home.txt is not.
TEST_F(StartupTest, FailedInstanceEndsWithStatusOneBeforeLoginWithoutHomeOrBanner) {
    typeAnswers("welcome\n142N 71E\n104 pw no\n");
    sdk.queueResult("SdkCreateInstance", SDK_RC_CONNECT_FAILED);
    try {
        runStartupWithLog();
        ADD_FAILURE() << "start-up went on after the instance failed";
    } catch (const ProgramExit& exit) {
        EXPECT_EQ(exit.status, 1);
    }
    EXPECT_EQ(outputLines().back(), "Невозможно запустить бота (причина 5)");
    EXPECT_EQ(sdk.calls.back(), "SdkCreateInstance(127.0.0.1, 6670, 0)");
    EXPECT_FALSE(fileExists("home.txt"));
    // chat.txt exists but holds nothing.
    EXPECT_EQ(readFile("chat.txt"), "");
    EXPECT_EQ(readFile("account.txt"), withLineEnds("104\npw\nno\n"));
}

}  // namespace

// Advice about answers that will not work goes to standard error only, one line per answer, in the
// order the answers were given.
TEST_F(StartupTest, AnswersThatWillNotServeAreExplainedAtThePromptOnStandardErrorAlone) {
    const struct {
        const char* answers;
        std::vector<std::string> explained;
    } cases[] = {
        {"welcome\n142N 71E\n104\npw\nyes\n0.3\n", {}},
        {"welcome\n\n104\npw\nno\n", {}},  // no coordinates: the centre, as the question says
        {"welcome\nnorth pole\nabc\npw\nда\n",
         {"Координаты «north pole» не читаются: бот встанет в центре мира. Пишите их так: 142N "
          "71E или 50S 10W 1a.",
          "В ответе «abc» нет номера: бот войдёт с номером 0, и мир откажет во входе. Номер "
          "гражданства пишется цифрами, например 104.",
          "Ответ «да» не распознан: цвета для пользователей отключены. Чтобы их разрешить, "
          "ответьте yes (или Yes, y, Y), чтобы запретить — no (или No, n, N)."}},
        {"welcome\n1N 1W\n-\npw\ny\n1,5\n",
         {"В ответе «-» нет номера: бот войдёт с номером 0, и мир откажет во входе. Номер "
          "гражданства пишется цифрами, например 104.",
          "Коэффициент «1,5» не подходит: нужно число от 0.0 до 0.9 с точкой, например 0.25; "
          "взято значение по умолчанию 0.4."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers);
        startFresh();
        typeAnswers(c.answers);
        runStartupWithLog();
        std::vector<std::string> explained;
        for (const std::string& line : splitLines(errors())) {
            // Placement's own words come later, as they did.
            if (line.find("Причина") != 0 &&
                line.find("(введены при запуске)") == std::string::npos) {
                explained.push_back(line);
            }
        }
        EXPECT_EQ(explained, c.explained);
        // Standard output holds the dialogue's own lines only.
        for (const std::string& line : c.explained) {
            EXPECT_EQ(output().find(line), std::string::npos);
        }
    }
}
