/*
 * Turns reason codes and unfit answers into one Russian line each on standard error, naming what
 * the failure concerns. Most functions that take a reason code print through explain, which adds
 * the code and its words from reasonWordsRussian. The helpers serverConcerned, accountConcerned
 * and entrySource read StartupConfig when called, so a line shows the values in force at that
 * moment. The answer checks print only for answers that will not serve and change nothing else.
 */
#include "app/explanations.h"

#include <string>

#include "app/config_files.h"
#include "app/startup_config.h"
#include "app/world_session.h"
#include "console/operator_console.h"
#include "protocol/reason_codes.h"
#include "protocol/reason_text.h"
#include "text/coordinates.h"
#include "text/cp1251.h"

namespace {

// Wraps a Windows-1251 value in guillemets, so an empty value still shows as «» and cannot pass
// unseen.
std::string quoted(const std::string& cp1251) { return ru("«") + cp1251 + ru("»"); }

// "Причина N: <words>. <what it concerns>."
void explain(int reason, const std::string& concerns) {
    // For example, reason 5 with concerns C prints "Причина 5: <words>. C."; explain adds the
    // final period itself.
    printErrorLine(ru("Причина ") + std::to_string(reason) + ": " + reasonWordsRussian(reason) +
                   ". " + concerns + ".");
}

// The address and port are the ones settleServerAddress left in StartupConfig, either read from
// address.txt or the defaults it kept.
std::string serverConcerned() {
    return ru("Адрес ") + quoted(StartupConfig.serverAddress) + ru(", порт ") +
           quoted(StartupConfig.port) + ru(" (из ") + ADDRESS_FILE + ")";
}

// Only the citizen number is shown; the privilege password is named but its value is never
// printed.
std::string accountConcerned() {
    return ru("Номер гражданства ") + quoted(StartupConfig.citizenNumber) +
           ru(" и пароль привилегий (") + ACCOUNT_FILE + ")";
}

std::string entrySource() {
    // entryPointFromFile is set only when home.txt gave a world name and a finished coordinates
    // line; otherwise both were typed at the prompt.
    return StartupConfig.entryPointFromFile ? ru("из ") + HOME_FILE : ru("введены при запуске");
}

}  // namespace

void explainInitialisationFailure(int reason) {
    explain(reason, ru("Слой SDK не готов; будут снова запрошены номер гражданства и пароль"));
}

void explainInstanceFailure(int reason) { explain(reason, serverConcerned()); }

void explainRefusedLogin(int reason) { explain(reason, accountConcerned()); }

void explainLoginRetry(int reason) {
    // A rate limit and an unproven world each get their own advice. Any other reason falls through
    // to the general line that promises retries until the world answers.
    if (reason == SDK_RC_RATE_LIMITED) {
        explain(reason, serverConcerned() +
                            ru(": мир не пускает с адреса бота сверх своих ограничений; их мог "
                               "исчерпать кто-то другой с того же адреса (тот же компьютер или "
                               "та же сеть за NAT). Вход будет повторяться со всё большими "
                               "паузами, пока ограничение не пройдёт"));
        return;
    }
    if (reason == SDK_RC_WORLD_NOT_PROVEN) {
        explain(reason, serverConcerned() +
                            ru(": пароль ему не отправлялся. Проверьте, что это адрес вашего "
                               "мира; вход будет повторяться со всё большими паузами"));
        return;
    }
    explain(reason, serverConcerned() + ru("; вход будет повторяться, пока мир не ответит"));
}

void explainNameHeldInWorld() {
    explain(SDK_RC_NAME_IN_USE,
            ru("Имя бота в мире ") + quoted(StartupConfig.worldName) +
                ru(" занято другим ботом. Бот пробует войти туда снова раз в ") +
                std::to_string(ASKED_WORLD_RETRY_MS / 1000) +
                ru(" с и перейдёт туда, когда имя освободится"));
}

void explainWorldEntryFailure(int reason) {
    explain(reason, ru("Мир ") + quoted(StartupConfig.worldName) + " (" + entrySource() + ")");
}

void explainFallbackWorldFailure(int reason) {
    // Both the asked world and the fallback are named, because both refusals lead here and the
    // operator must change home.txt.
    explain(reason, ru("Запасной мир ") + quoted(FALLBACK_WORLD) +
                        ru(" тоже недоступен: сервер не держит ни ") +
                        quoted(StartupConfig.worldName) + ru(", ни ") + quoted(FALLBACK_WORLD) +
                        ru(". Бот остаётся вне мира и ничего не услышит; впишите в ") + HOME_FILE +
                        ru(" мир, который есть на этом сервере, и перезапустите бота"));
}

void explainPlacementOutsideEveryWorld(int reason) {
    explain(reason, ru("Бот не вошёл ни в один мир, поэтому встать ему негде; координаты тут ни "
                       "при чём"));
}

void explainPlacementFailure(int reason) {
    explain(reason,
            ru("Координаты ") + quoted(StartupConfig.coordinates) + " (" + entrySource() + ")");
}

void explainMalformedCoordinates() {
    printErrorLine(ru("Координаты ") + quoted(StartupConfig.coordinates) + " (" + entrySource() +
                   ru(") не читаются; нужна запись вида 142N 71E или 50S 10W 1a."));
}

void explainCoordinatesAnswer(const std::string& answer) {
    // No answer is the centre, as the question says.
    if (!answer.empty() && !parseCoordinates(answer)) {
        // Only non-empty text that parseCoordinates rejects is reported: "142N 71E" and an empty
        // answer stay silent.
        printErrorLine(ru("Координаты ") + quoted(answer) +
                       ru(" не читаются: бот встанет в центре мира. Пишите их так: 142N 71E или "
                          "50S 10W 1a."));
    }
}

void explainCitizenNumberAnswer(const std::string& answer) {
    // Leading signs are skipped first, so "-104" and "+-7" count as numbers, while "", "+" and
    // "abc" do not. Only the first character after the signs is checked, so "1x" passes.
    const std::string::size_type start = answer.find_first_not_of("+-");
    if (start == std::string::npos || answer[start] < '0' || answer[start] > '9') {
        printErrorLine(ru("В ответе ") + quoted(answer) +
                       ru(" нет номера: бот войдёт с номером 0, и мир откажет во входе. Номер "
                          "гражданства пишется цифрами, например 104."));
    }
}

void explainColorsAnswer(const std::string& answer) {
    // askColorsAllowed calls this only after the answer matched none of its eight accepted
    // spellings.
    printErrorLine(ru("Ответ ") + quoted(answer) +
                   ru(" не распознан: цвета для пользователей отключены. Чтобы их разрешить, "
                      "ответьте yes (или Yes, y, Y), чтобы запретить — no (или No, n, N)."));
}

void explainBrightnessAnswer(const std::string& answer) {
    // Called when the answer read by textToReal falls outside 0.0 to 0.9; the text shown is the
    // same default put into StartupConfig.
    printErrorLine(ru("Коэффициент ") + quoted(answer) +
                   ru(" не подходит: нужно число от 0.0 до 0.9 с точкой, например 0.25; взято "
                      "значение по умолчанию ") +
                   DEFAULT_BRIGHTNESS_TEXT + ".");
}

void explainRefusedReconnection(int reason, bool first, int attempts) {
    // A replaced session is checked before first and attempts and is reported the same way
    // whatever they hold.
    if (reason == SDK_RC_REPLACED) {
        printErrorLine(ru("Связь с миром потеряна (причина ") + std::to_string(reason) + ": " +
                       reasonWordsRussian(reason) + ru("): другой вход гражданства ") +
                       quoted(StartupConfig.citizenNumber) + ru(" из ") + ACCOUNT_FILE +
                       ru(" занял место бота в мире; скорее всего, запущен второй бот с этим же ") +
                       ACCOUNT_FILE +
                       ru(". Остановите лишний; этот бот попробует вернуться через несколько "
                          "минут."));
        return;
    }
    // After the first refusal only a short reminder with the count is printed, without the reason
    // words.
    if (!first) {
        printErrorLine(ru("Мир всё ещё отклоняет вход бота (причина ") + std::to_string(reason) +
                       ru("), попыток: ") + std::to_string(attempts) +
                       ru(". Проверьте номер гражданства и пароль привилегий в ") + ACCOUNT_FILE +
                       ru(" и перезапустите бота."));
        return;
    }
    // The first refusal gets the full text: the reason words, the account concerned and what the
    // operator must change.
    printErrorLine(ru("Переподключение не удалось (причина ") + std::to_string(reason) + ": " +
                   reasonWordsRussian(reason) + ru("): мир больше не принимает номер гражданства ") +
                   quoted(StartupConfig.citizenNumber) + ru(" и пароль привилегий из ") +
                   ACCOUNT_FILE +
                   ru(" — пароль сменили или гражданство удалили. Впишите верные номер и пароль в ") +
                   ACCOUNT_FILE +
                   ru(" и перезапустите бота; до тех пор вход повторяется раз в несколько минут, "
                      "и бот вернётся сам, если прежние данные снова станут верны."));
}
