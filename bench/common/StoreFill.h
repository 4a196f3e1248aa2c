#pragma once
// The benchmarks' large store: rows of EMemails with 5 KB of text and 10 KB of
// HTML each, spread over the boxes, dates and correspondents.
#include "store/Installer.h"
#include "store/TDD.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

namespace wm::bench {

// Lays down a new store in folder and fills it with rows messages.
inline void fillStore(const std::string &folder, int rows)
{
    installStore(folder);
    TDD dd(folder);
    dd.openStore();
    Cursor &em = *dd.EMemails;
    std::mt19937 rng(1);
    std::string text(5000, 't'), html(10000, 'h');
    const int boxes[] = {1, 2, 4};
    auto t0 = std::chrono::steady_clock::now();
    Database::Transaction tx(dd.mailDb());
    for (int i = 0; i < rows; ++i) {
        em.insert();
        char date[32];
        std::snprintf(date, sizeof date, "20%02d-%02d-%02d %02d:%02d:%02d.000", 10 + int(rng() % 16),
                      1 + int(rng() % 12), 1 + int(rng() % 28), int(rng() % 24), int(rng() % 60), int(rng() % 60));
        em.setField("DATE", date);
        em.setField("WAY", rng() % 3 ? "IN" : "OUT");
        em.setField("ADDRESS", "Correspondent " + std::to_string(rng() % 5000) + " <c@example.org>");
        em.setField("SUBJECT", "Subject number " + std::to_string(i));
        em.setField("SIZE", std::to_string(15000 + rng() % 100000));
        em.setField("TEXT", text);
        em.setField("HTML", html);
        em.setField("BOOKREC", int(rng() % 5000));
        em.setField("BOX", boxes[rng() % 3]);
        em.post();
    }
    tx.commit();
    std::printf("filled %d rows in %.1f s\n", rows,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace wm::bench
