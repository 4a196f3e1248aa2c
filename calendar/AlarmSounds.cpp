#include "calendar/AlarmSounds.h"

#include "calendar/Calendar.h"
#include "store/StoreError.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace fs = std::filesystem;

namespace wm::cal {

namespace {

constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

// Sound built piece by piece: tones, glides, noise and silence, each with a
// short fade at both ends so nothing clicks.
class Synth {
public:
    // A tone gliding from f0 to f1 Hz over seconds, with overtones.
    Synth &glide(double f0, double f1, double seconds, double volume = 0.6, double overtone = 0.0)
    {
        const int n = int(seconds * kRate);
        double phase = 0;
        for (int i = 0; i < n; ++i) {
            const double f = f0 + (f1 - f0) * i / std::max(1, n - 1);
            phase += 2 * kPi * f / kRate;
            double v = std::sin(phase) + overtone * std::sin(2 * phase) + overtone * 0.5 * std::sin(3 * phase);
            push(v / (1 + 1.5 * overtone) * volume * envelope(i, n));
        }
        return *this;
    }
    Synth &tone(double f, double seconds, double volume = 0.6, double overtone = 0.0)
    {
        return glide(f, f, seconds, volume, overtone);
    }
    // A burst of noise that dies away quickly (a knock, a tick, a crack).
    Synth &noise(double seconds, double volume, double decay, double lowpass = 0.3)
    {
        const int n = int(seconds * kRate);
        double last = 0;
        for (int i = 0; i < n; ++i) {
            seed_ = seed_ * 1103515245u + 12345u;
            double white = double((seed_ >> 8) & 0xffff) / 32768.0 - 1.0;
            last += lowpass * (white - last);
            push(last * volume * std::exp(-decay * i / kRate) * envelope(i, n));
        }
        return *this;
    }
    Synth &rest(double seconds)
    {
        samples_.insert(samples_.end(), size_t(seconds * kRate), 0.0);
        return *this;
    }
    Synth &repeat(int times, const std::function<void(Synth &)> &part)
    {
        for (int i = 0; i < times; ++i) part(*this);
        return *this;
    }

    std::string wav() const
    {
        std::string out;
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
        };
        auto u16 = [&](uint16_t v) {
            out += char(v & 0xff);
            out += char(v >> 8);
        };
        const uint32_t data = uint32_t(samples_.size() * 2);
        out += "RIFF";
        u32(36 + data);
        out += "WAVEfmt ";
        u32(16);
        u16(1);  // PCM
        u16(1);  // mono
        u32(kRate);
        u32(kRate * 2);
        u16(2);
        u16(16);
        out += "data";
        u32(data);
        for (double v : samples_) {
            auto s = int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32000));
            u16(uint16_t(s));
        }
        return out;
    }

private:
    static double envelope(int i, int n)
    {
        const int fade = std::min(n / 4, kRate / 200);  // 5 ms
        if (fade <= 0) return 1;
        if (i < fade) return double(i) / fade;
        if (i >= n - fade) return double(n - 1 - i) / fade;
        return 1;
    }
    void push(double v) { samples_.push_back(v); }

    std::vector<double> samples_;
    uint32_t seed_ = 0x2545f491u;
};

}  // namespace

std::string alarmSoundWav(const std::string &name)
{
    Synth s;
    if (name == "SNDbeep.wav") {
        s.repeat(3, [](Synth &x) { x.tone(1000, 0.15, 0.5, 0.3).rest(0.1); });
    } else if (name == "SNDblip.wav") {
        s.glide(600, 1400, 0.08, 0.5).rest(0.06).glide(600, 1400, 0.08, 0.5);
    } else if (name == "SNDclock.wav") {
        s.repeat(6, [](Synth &x) { x.noise(0.03, 0.7, 60, 0.8).tone(2400, 0.01, 0.2).rest(0.2); });
    } else if (name == "SNDcow.wav") {
        s.glide(150, 120, 0.35, 0.5, 0.8).glide(120, 95, 0.9, 0.5, 0.9);
    } else if (name == "SNDcuckooclock.wav") {
        s.repeat(2, [](Synth &x) { x.tone(740, 0.22, 0.55, 0.1).rest(0.04).tone(587, 0.35, 0.55, 0.1).rest(0.3); });
    } else if (name == "SNDknock.wav") {
        s.repeat(3, [](Synth &x) { x.noise(0.09, 0.9, 35, 0.12).rest(0.14); });
    } else if (name == "SNDrooster.wav") {
        s.glide(500, 700, 0.15, 0.5, 0.5).glide(700, 900, 0.2, 0.5, 0.5).glide(900, 850, 0.35, 0.5, 0.5);
        s.glide(850, 500, 0.4, 0.45, 0.5);
    } else if (name == "SNDtone.wav") {
        s.tone(880, 0.8, 0.45);
    } else if (name == "SNDwhip.wav") {
        s.glide(300, 2500, 0.12, 0.25).noise(0.12, 1.0, 30, 0.9);
    } else if (name == "SNDwolfwhistle.wav") {
        s.glide(1200, 2600, 0.25, 0.5).rest(0.12).glide(1200, 2400, 0.2, 0.5).glide(2400, 900, 0.45, 0.5);
    } else {
        return {};
    }
    return s.wav();
}

void writeAlarmSounds(const std::string &folder)
{
    for (const char *name : kSoundFiles) {
        const fs::path file = fs::path(folder) / name;
        std::error_code ec;
        if (fs::exists(file, ec)) continue;
        const std::string bytes = alarmSoundWav(name);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.close();
        if (!out) throw StoreError("Cannot write the alarm sound " + file.string());
    }
}

}  // namespace wm::cal
