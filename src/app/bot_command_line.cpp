/*
 * Turns the bot's arguments into a request, and prints the help and version texts.
 * readBotCommandLine accepts only no arguments (run), a lone --help or -h, or a lone --version.
 * Anything else prints two lines on standard error and gives BadUsage. main then exits with its
 * bad-usage status without starting the bot.
 */
#include "app/bot_command_line.h"

#include "console/operator_console.h"
#include "text/cp1251.h"
#include "tintbeacon_version.h"

BotRequest readBotCommandLine(const std::vector<std::string>& args,
                              TerminalEncoding argumentEncoding) {
    if (args.empty()) {
        return BotRequest::Run;
    }
    // Both flag checks need exactly one argument, so a flag followed by anything else is bad
    // usage, not help or version.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        return BotRequest::Help;
    }
    if (args.size() == 1 && args[0] == "--version") {
        return BotRequest::Version;
    }
    // Only the first argument is named, even when it is a valid flag, so "--help x" reports
    // "--help". A UTF-8 argument is converted to Windows-1251 so that it joins the ru(...) text in
    // one encoding.
    const std::string unknown =
        argumentEncoding == TerminalEncoding::Utf8 ? utf8ToCp1251(args[0]) : args[0];
    printErrorLine(ru("Бот не принимает аргументов, кроме --help и --version; непонятно: ") +
                   unknown);
    printErrorLine(ru("Настройки бота — в файлах его рабочего каталога (tintbeacon --help)."));
    return BotRequest::BadUsage;
}

void printBotHelp() {
    // Each literal goes through ru on the way out, and an empty string prints a blank line.
    for (const char* line : {
             "Использование: tintbeacon [--help | --version]",
             "",
             "Бот входит в мир, стоит в одной точке и пересылает каждую услышанную строку чата",
             "цветным консольным сообщением аватарам дальше 20000 единиц по любой оси.",
             "",
             "Запускайте его в отдельном каталоге: там он держит свои файлы.",
             "  address.txt   адрес и порт сервера мира (по умолчанию 127.0.0.1 и 6670)",
             "  home.txt      мир и координаты входа, например welcome и 142N 71E",
             "  account.txt   номер гражданства, пароль привилегий, yes/no (цвета), яркость",
             "Чего в файлах нет, бот спросит при первом запуске и запишет.",
             "  chat.txt                     всё услышанное, в кодировке Windows-1251",
             "  personal_chat_settings.txt   цвет и глобальный чат каждого пользователя",
             "  tintbeacon.session           всё, чтобы следующий запуск продолжил сеанс в мире",
             "",
             "Команды в мире (граждане и боты): !help, !color ЦВЕТ или R G B, !global on|off.",
             "Стандартный вывод — журнал бота; пояснения к ошибкам идут в стандартный поток ошибок.",
             "Коды выхода: 0 — остановлен (SIGTERM, SIGINT), 1 — нет связи с сервером при запуске,",
             "2 — ввод закрыт, а ответ нужен, 3 — в этом каталоге уже работает бот,",
             "64 — неверные аргументы.",
         }) {
        printLine(ru(line));
    }
}

void printBotVersion() { printLine(std::string("tintbeacon ") + TINTBEACON_VERSION); }
