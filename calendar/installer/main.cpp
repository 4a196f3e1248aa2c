// wm-install-store FOLDER: lays down a new, empty mail store in FOLDER/MAIL
// and the calendar's store in FOLDER/Data.
#include "calendar/Calendar.h"
#include "store/StoreError.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM_FOLDER\n  Lays down a new, empty mail store in PROGRAM_FOLDER/MAIL.\n",
                     argv[0]);
        return 2;
    }
    try {
        wm::cal::installProgramStores(argv[1]);
    } catch (const wm::StoreError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("A new mail store was laid down in %s/MAIL\n", argv[1]);
    return 0;
}
