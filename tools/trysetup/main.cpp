// wm-try-setup: readies a freshly laid-down store for the try mode. It adds one
// account for the private loopback mail servers, puts one correspondent in
// the address book, so that their mail lands straight in the In Box, and
// writes a few appointments around today into the calendar.
//
//   wm-try-setup PROGRAM_FOLDER SERVERS_ENV
//
// SERVERS_ENV is the file the test server harness writes (ports, user,
// password). The password is read from it, never from the command line.
#include "calendar/Calendar.h"
#include "calendar/ICalendar.h"
#include "store/DateTime.h"
#include "store/Names.h"
#include "store/TDD.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <map>
#include <string>

namespace {

std::map<std::string, std::string> readEnv(const std::string &path)
{
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::map<std::string, std::string> env;
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    for (const char *key : {"POP3S_PORT", "SMTP_PORT", "MAIL_USER", "MAIL_PASSWORD"})
        if (env[key].empty()) throw std::runtime_error(std::string("no ") + key + " in " + path);
    return env;
}

// A local time days from today at hour:minute, as iCalendar writes it; with
// hour -1, that day's date alone.
std::string when(int days, int hour, int minute)
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_mday += days;
    tm.tm_hour = hour < 0 ? 12 : hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    t = std::mktime(&tm);
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, hour < 0 ? "%Y%m%d" : "%Y%m%dT%H%M%S", &tm);
    return buf;
}

std::string event(const std::string &uid, const std::string &start, const std::string &end, const std::string &summary,
                  const std::string &extra = {})
{
    const bool day = start.size() == 8;
    return "BEGIN:VEVENT\r\nUID:" + uid + "@try.wendrisk.test\r\nDTSTAMP:20260101T000000Z\r\nDTSTART" +
           (day ? ";VALUE=DATE:" : ":") + start + "\r\nDTEND" + (day ? ";VALUE=DATE:" : ":") + end +
           "\r\nSUMMARY:" + summary + "\r\n" + extra + "END:VEVENT\r\n";
}

void addAppointments(const std::string &folder)
{
    const std::string text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//WendriskMail//try//EN\r\n" +
        event("standup", when(0, 9, 15), when(0, 9, 30), "Team stand-up", "RRULE:FREQ=DAILY;COUNT=10\r\n") +
        event("review", when(0, 11, 0), when(0, 12, 30), "Design review with Boris",
              "DESCRIPTION:Room 3. Bring the figures.\r\n") +
        event("meeting", when(2, 14, 0), when(2, 15, 0), "Project meeting, room 5") +
        event("lunch", when(1, 12, 30), when(1, 13, 30), "Lunch with Eleni") +
        event("release", when(4, -1, 0), when(5, -1, 0), "Spring release planning") +
        event("ride", when(6, 9, 0), when(6, 13, 0), "Bike ride from the bridge") + "END:VCALENDAR\r\n";
    wm::cal::CalendarStore store;
    store.setLocation(folder + "/Data");
    store.connect();
    store.selectResource(1);
    auto read = wm::cal::readICalendar(text, wm::cal::CategoryNames{});
    if (!read.error.empty()) throw std::runtime_error(read.error);
    store.addAll(read.events);
    store.disconnect();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: wm-try-setup PROGRAM_FOLDER SERVERS_ENV\n");
        return 2;
    }
    try {
        auto env = readEnv(argv[2]);
        wm::TDD dd(argv[1]);
        dd.openStore();
        auto &a = *dd.EMaccounts;
        if (a.recordCount() > 0) {
            std::printf("the store already has an account; nothing changed\n");
            return 0;
        }
        const std::string pw = dd.PWencode(env["MAIL_PASSWORD"]);
        a.insert();
        a.setField("TITLE", "Try-out account");
        a.setField("FROM", "you@wendrisk.test");
        a.setField("NAME", "Robin Newcomer");
        a.setField("POSITION", "Trying WendriskMail");
        a.setField("SIGNATURE", true);
        // POP3 over TLS from the first byte and SMTP upgraded with STARTTLS, both
        // checked against the test CA in the "certs" folder beside the program.
        a.setField("POP3HOST", "localhost");
        a.setField("POP3USER", env["MAIL_USER"]);
        a.setField("POP3PW", pw);
        a.setField("POP3PORT", std::stoi(env["POP3S_PORT"]));
        a.setField("POP3TLS", true);
        a.setField("POP3AUTO", true);
        a.setField("DELETEIN", wm::account::DeleteFromServer);
        a.setField("SMTPHOST", "localhost");
        a.setField("SMTPPORT", std::stoi(env["SMTP_PORT"]));
        a.setField("SMTPAUTH", true);
        a.setField("SMTPUSER", env["MAIL_USER"]);
        a.setField("SMTPPW", pw);
        a.setField("SMTPTLS", true);
        a.setField("SMTPTLSMODE", wm::account::TlsStartTls);
        a.setField("DEFAULT", wm::account::IsDefault);
        // The try Postfix's name: the try mailbox's Authentication-Results
        // fields of this id are the ones that count.
        a.setField("AUTHID", "mx.test");
        a.post();
        auto &b = *dd.EMbook;
        b.insert();
        b.setField("NAME", "Alice Archer");
        b.setField("EMAIL", "alice@archer.example");
        b.setField("HOW", "typed");
        b.setField("SINCE", wm::nowDateTime());
        b.post();
        dd.closeAllCursors();
        dd.closeConnection();
        addAppointments(argv[1]);
        std::printf("account, address book and calendar ready in %s\n", argv[1]);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "wm-try-setup: %s\n", e.what());
        return 1;
    }
}
