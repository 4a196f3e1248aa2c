// wm-import PROGRAM_FOLDER SOURCE... [--box presort|inbox|cabinet] [--mbox mboxrd|mboxo]: brings the
// mail of an mbox file, a Maildir, or .eml files and folders, or the contacts
// of a vCard or CSV file, into the program in PROGRAM_FOLDER, as the Tools
// menu's import entries do. Run again after a crash or Ctrl-C: what is in
// already is skipped.
#include "ConsoleProgress.h"
#include "mail/Contacts.h"
#include "mail/Import.h"

#include <cstdio>
#include <cstring>
#include <exception>

using namespace wm;

int main(int argc, char **argv)
{
    mail::ImportOptions options;
    std::vector<std::string> sources;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--box" && i + 1 < argc) {
            const std::string b = argv[++i];
            if (b == "presort") options.box = mail::ImportBox::PreSort;
            else if (b == "inbox") options.box = mail::ImportBox::InBox;
            else if (b == "cabinet") options.box = mail::ImportBox::Cabinet;
            else folder.clear(), sources.clear(), i = argc;
        } else if (a == "--mbox" && i + 1 < argc) {
            const std::string f = argv[++i];
            if (f == "mboxrd") options.mboxForm = mail::MboxForm::Mboxrd;
            else if (f == "mboxo") options.mboxForm = mail::MboxForm::Mboxo;
            else folder.clear(), sources.clear(), i = argc;
        } else if (folder.empty()) {
            folder = a;
        } else {
            sources.push_back(a);
        }
    }
    if (folder.empty() || sources.empty()) {
        std::fprintf(stderr, "usage: %s PROGRAM_FOLDER SOURCE... [--box presort|inbox|cabinet] [--mbox mboxrd|mboxo]\n",
                     argv[0]);
        return 2;
    }
    auto dd = tools::openProgramStore(folder);
    if (!dd) return 1;
    tools::ConsoleProgress progress;
    try {
        if (sources.size() == 1) {
            const mail::SourceKind kind = mail::sniffSource(sources[0]);
            if (kind == mail::SourceKind::VCard || kind == mail::SourceKind::Csv) {
                const mail::ContactsResult c = mail::ImportContacts(*dd, sources[0]);
                for (const auto &p : c.problems) std::fprintf(stderr, "%s\n", p.c_str());
                std::printf("%lld contacts read: %lld addresses added, %lld already in the address book.\n",
                            (long long)c.read, (long long)c.added, (long long)c.merged);
                return 0;
            }
        }
        const mail::ImportResult r = mail::ImportMail(*dd, progress, sources, options);
        for (const auto &p : r.problems) std::fprintf(stderr, "%s\n", p.c_str());
        std::printf("%lld messages read: %lld imported, %lld already stored, %zu with problems%s.\n", (long long)r.read,
                    (long long)r.stored, (long long)r.skipped, r.problems.size(),
                    r.stopped ? " (stopped: run again to import the rest)" : "");
        return r.stopped ? 3 : 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
