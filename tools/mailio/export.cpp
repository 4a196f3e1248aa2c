// wm-export PROGRAM_FOLDER OUT.mbox --box presort|inbox|pending|cabinet
// wm-export PROGRAM_FOLDER OUT.mbox --messages EMREC[,EMREC...]
// wm-export PROGRAM_FOLDER OUT.eml --message EMREC | --presort REC
// wm-export PROGRAM_FOLDER OUT.vcf|OUT.csv --contacts all
// Writes stored mail out as the window's export entries do.
#include "ConsoleProgress.h"
#include "mail/Contacts.h"
#include "mail/Export.h"
#include "store/Names.h"

#include <cstdio>
#include <exception>
#include <sstream>

using namespace wm;

namespace {
int usage(const char *self)
{
    std::fprintf(stderr,
                 "usage: %s PROGRAM_FOLDER OUT.mbox --box presort|inbox|pending|cabinet\n"
                 "       %s PROGRAM_FOLDER OUT.mbox --messages EMREC[,EMREC...]\n"
                 "       %s PROGRAM_FOLDER OUT.eml --message EMREC | --presort REC\n"
                 "       %s PROGRAM_FOLDER OUT.vcf|OUT.csv --contacts all\n",
                 self, self, self, self);
    return 2;
}
}  // namespace

int main(int argc, char **argv)
{
    if (argc != 5) return usage(argv[0]);
    const std::string folder = argv[1], out = argv[2], how = argv[3], what = argv[4];
    auto dd = tools::openProgramStore(folder);
    if (!dd) return 1;
    tools::ConsoleProgress progress;
    try {
        if (how == "--contacts") {
            std::printf("%lld contacts written to %s.\n", (long long)mail::ExportContacts(*dd, out), out.c_str());
            return 0;
        }
        if (how == "--message" || how == "--presort") {
            mail::ExportEml(*dd, {how == "--presort", std::stoll(what)}, out);
            std::printf("1 message written to %s.\n", out.c_str());
            return 0;
        }
        std::vector<mail::StoredRef> refs;
        if (how == "--box") {
            if (what == "presort") refs = mail::BoxMessages(*dd, 0, true);
            else if (what == "inbox") refs = mail::BoxMessages(*dd, box::InBox);
            else if (what == "pending") refs = mail::BoxMessages(*dd, box::Pending);
            else if (what == "cabinet") refs = mail::BoxMessages(*dd, box::Cabinet);
            else return usage(argv[0]);
        } else if (how == "--messages") {
            std::stringstream s(what);
            for (std::string id; std::getline(s, id, ',');) refs.push_back({false, std::stoll(id)});
        } else {
            return usage(argv[0]);
        }
        const int64_t n = mail::ExportMbox(*dd, refs, out, progress);
        if (progress.stopRequested()) {
            std::fprintf(stderr, "Stopped: nothing written.\n");
            return 3;
        }
        std::printf("%lld messages written to %s.\n", (long long)n, out.c_str());
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
