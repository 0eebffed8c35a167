// Sound effects synthesised into 16-bit mono WAVE files, and the two tunes (a menu
// carol and a quicker one for play) as MIDI files.
#include <algorithm>
#include <cmath>

#include "tools/assetgen/assetgen.h"

namespace assetgen {
namespace {

constexpr int kRate = 22050;
constexpr double kTau = 6.283185307179586;

using Samples = std::vector<int16_t>;

// Renders seconds of sound from a function of time returning -1..1.
template <typename F>
Samples Render(double seconds, F f) {
  // The sample count is rounded down. The function is called once per sample in rising time order,
  // which is what lets Explosion and Swing keep filter state between calls.
  Samples s(size_t(seconds * kRate));
  for (size_t i = 0; i < s.size(); ++i) {
    double v = std::clamp(f(double(i) / kRate), -1.0, 1.0);
    // Scaling by 30000 keeps a full-scale value inside the 16-bit range of 32767.
    s[i] = int16_t(v * 30000);
  }
  return s;
}

// A linear congruential generator with a fixed seed, so every run writes the same samples. The
// 32-bit product is meant to wrap.
struct Noise {
  uint32_t state = 22222;
  double Next() {
    state = state * 1664525u + 1013904223u;
    // The shift leaves 23 bits, 0 to 8388607. Dividing by 4194304 gives 0 to just under 2, and so
    // -1 to just under 1.
    return double(state >> 9) / double(1u << 22) - 1.0;
  }
};

Samples Explosion() {
  Noise n;
  double low = 0;
  return Render(0.7, [&](double t) {
    // One-pole low-pass filter whose coefficient falls from 0.25 to 0.11 over the 0.7 seconds, so
    // the rumble grows duller as it fades.
    low += (n.Next() - low) * (0.25 - 0.2 * t);
    return low * 2.2 * std::exp(-5 * t) + 0.5 * std::sin(kTau * 55 * t) * std::exp(-8 * t);
  });
}

Samples Bell() {
  return Render(1.0, [](double t) {
    // The three partials add up to at most 1.8, which the factor 0.5 below brings to 0.9, so
    // Render never has to clip them.
    double v = std::sin(kTau * 1320 * t) + 0.5 * std::sin(kTau * 2640 * t) * std::exp(-3 * t) +
               0.3 * std::sin(kTau * 3960 * t) * std::exp(-6 * t);
    return 0.5 * v * std::exp(-4 * t);
  });
}

Samples Swing() {
  Noise n;
  double band = 0, prev = 0;
  return Render(0.22, [&](double t) {
    double k = 0.05 + t * 1.5;  // a rising hiss
    band += (n.Next() - band) * k;
    // Taking away half of the previous filtered value thins out the low frequencies.
    double v = band - prev * 0.5;
    prev = band;
    // Half a sine period as envelope: the sound starts and ends near zero, without a click.
    return 1.6 * v * std::sin(3.14159 * t / 0.22);
  });
}

Samples Blip(double seconds, double f0, double f1) {
  return Render(seconds, [=](double t) {
    // Equal frequencies give a single pitch, different ones a step halfway through.
    double f = t < seconds / 2 ? f0 : f1;
    double square = std::sin(kTau * f * t) >= 0 ? 0.4 : -0.4;
    return square * (1.0 - t / seconds);
  });
}

std::vector<Voice> JoyTune() {
  Voice lead{0, 9, 100, {}};  // glockenspiel
  const Note a[] = {{74, 1}, {73, 0.75}, {71, 0.25}, {69, 1.5}, {67, 0.5}, {66, 1}, {64, 1}, {62, 1.5},
                    {69, 0.5}, {71, 1.5}, {71, 0.5}, {73, 1.5}, {73, 0.5}, {74, 3}, {74, 0.5},
                    {74, 0.5}, {73, 0.5}, {71, 0.5}, {69, 0.75}, {67, 0.25}, {66, 0.5}, {74, 0.5},
                    {74, 0.5}, {73, 0.5}, {71, 0.5}, {69, 0.75}, {67, 0.25}, {66, 0.5}, {66, 0.5},
                    {66, 0.5}, {66, 0.5}, {66, 0.5}, {66, 0.25}, {67, 0.25}, {69, 1.5}, {67, 0.25},
                    {66, 0.25}, {64, 0.5}, {64, 0.5}, {64, 0.5}, {64, 0.25}, {66, 0.25}, {67, 1.5},
                    {66, 0.25}, {64, 0.25}, {62, 0.5}, {74, 1}, {71, 0.5}, {69, 0.75}, {67, 0.25},
                    {66, 0.5}, {67, 0.5}, {66, 1}, {64, 1}, {62, 3}};
  lead.notes.assign(std::begin(a), std::end(a));
  double beats = 0;
  for (const Note& n : lead.notes) beats += n.beats;
  Voice bass{1, 32, 80, {}};  // acoustic bass on the tonic and fifth
  // Two-beat notes alternate: 50 at beats 0, 4, 8 and 45 at beats 2, 6, 10. A remainder shorter
  // than two beats gets no bass note.
  for (double b = 0; b + 2 <= beats; b += 2) bass.notes.push_back({int(b) % 4 ? 45 : 50, 2});
  return {lead, bass};
}

std::vector<Voice> JingleTune() {
  Voice lead{0, 10, 100, {}};  // music box
  const Note a[] = {{71, 1}, {71, 1}, {71, 2}, {71, 1}, {71, 1}, {71, 2}, {71, 1}, {74, 1}, {67, 1.5},
                    {69, 0.5}, {71, 4}, {72, 1}, {72, 1}, {72, 1.5}, {72, 0.5}, {72, 1}, {71, 1},
                    {71, 1}, {71, 0.5}, {71, 0.5}, {71, 1}, {69, 1}, {69, 1}, {71, 1}, {69, 2},
                    {74, 2}, {71, 1}, {71, 1}, {71, 2}, {71, 1}, {71, 1}, {71, 2}, {71, 1}, {74, 1},
                    {67, 1.5}, {69, 0.5}, {71, 4}, {72, 1}, {72, 1}, {72, 1.5}, {72, 0.5}, {72, 1},
                    {71, 1}, {71, 1}, {71, 0.5}, {71, 0.5}, {74, 1}, {74, 1}, {72, 1}, {69, 1}, {67, 4}};
  lead.notes.assign(std::begin(a), std::end(a));
  Voice bass{1, 33, 80, {}};
  for (int bar = 0; bar < 16; ++bar) {
    // Within each eight bars the root is 43, except 48 in the fifth and sixth and 50 in the
    // seventh. Sixteen bars of four beats make 64, the length of the lead and of the bells.
    int root = (bar % 8 == 4 || bar % 8 == 5) ? 48 : (bar % 8 == 6 ? 50 : 43);
    bass.notes.insert(bass.notes.end(), {{root, 1}, {root + 7, 1}, {root, 1}, {root + 7, 1}});
  }
  Voice bells{9, 0, 70, {}};  // sleigh bells on the percussion channel
  for (int beat = 0; beat < 64; ++beat) bells.notes.push_back({81, 1});
  return {lead, bass, bells};
}

}  // namespace

// The rate given to EncodeWave must be the one Render sampled at, or pitch and duration would
// shift.
std::vector<NamedFile> MakeSounds() {
  return {
      {"sound/bom27_a.wav", EncodeWave(Explosion(), kRate)},
      {"sound/bell02.wav", EncodeWave(Bell(), kRate)},
      {"sound/swing32.wav", EncodeWave(Swing(), kRate)},
      {"sound/cursor18.wav", EncodeWave(Blip(0.06, 1400, 1400), kRate)},
      {"sound/cursor33.wav", EncodeWave(Blip(0.16, 880, 1320), kRate)},
      {"sound/morobito_l.mid", EncodeMidi(JoyTune(), 110)},
      {"sound/carolsong_l.mid", EncodeMidi(JingleTune(), 150)},
  };
}

}  // namespace assetgen
