#pragma once
// The benchmarks' large store: rows of EMemails with 5 KB of text and 10 KB of
// HTML each, spread over the boxes, dates and correspondents. With words, the
// text and subject are made of words (see Words) so that searches have
// something to find; otherwise they are filler.
#include "store/Installer.h"
#include "store/TDD.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace wm::bench {

// A fixed vocabulary of made-up lower-case words drawn with Zipf frequencies,
// as natural text is: word(r) is the word of rank r (0 the most frequent).
class Words {
public:
    explicit Words(size_t count = 20000) : rng_(11)
    {
        std::mt19937 gen(5);
        for (size_t i = 0; i < count; ++i) {
            std::string w;
            const int len = 3 + int(gen() % 8);
            for (int k = 0; k < len; ++k) w += char('a' + gen() % 26);
            words_.push_back(w);
            weights_.push_back(1.0 / double(i + 1));
        }
        pick_ = std::discrete_distribution<size_t>(weights_.begin(), weights_.end());
    }
    const std::string &word(size_t rank) const { return words_[rank]; }
    // Words separated by blanks, with a capital now and then, cut to bytes.
    std::string text(size_t bytes)
    {
        std::string s;
        while (s.size() < bytes) {
            std::string w = words_[pick_(rng_)];
            if (rng_() % 12 == 0) w[0] = char(w[0] - 'a' + 'A');
            s += w + (rng_() % 15 == 0 ? ".\r\n" : " ");
        }
        s.resize(bytes);
        return s;
    }

private:
    std::mt19937 rng_;
    std::vector<std::string> words_;
    std::vector<double> weights_;
    std::discrete_distribution<size_t> pick_;
};

// Lays down a new store in folder and fills it with rows messages.
inline void fillStore(const std::string &folder, int rows, bool words = false)
{
    installStore(folder);
    TDD dd(folder);
    dd.openStore();
    Cursor &em = *dd.EMemails;
    std::mt19937 rng(1);
    std::string text(5000, 't'), html(10000, 'h');
    Words vocabulary;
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
        em.setField("SUBJECT", words ? vocabulary.text(30) : "Subject number " + std::to_string(i));
        em.setField("SIZE", std::to_string(15000 + rng() % 100000));
        em.setField("TEXT", words ? vocabulary.text(5000) : text);
        if (words) em.setField("ATT", rng() % 4 ? "" : "ATT");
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
