// The vCard and CSV readers, and the mbox reader through a file, on any bytes.
#include "mail/Contacts.h"
#include "mail/Import.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> problems;
    wm::mail::ReadVCards(text, "f", problems);
    wm::mail::ReadCsv(text, "f", problems);
    static const std::string path = "/tmp/wm-fuzz-mbox-" + std::to_string(getpid());
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        try {
            auto reader = wm::mail::openMbox(path);
            wm::mail::SourceMessage m;
            while (reader->next(m)) {}
        } catch (const wm::mail::ImportError &) {
        }
    }
    return 0;
}
