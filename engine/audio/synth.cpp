/*
 * Renders the built-in sound effects and looping music from code, with no audio files. A clip is a
 * list of Note values added into one Buffer, where overlapping notes sum; make_clip() then scales
 * the result to a chosen peak and moves the samples into a Clip. Effects are short hand-written
 * note lists, while songs are data tables that render_song() expands bar by bar. synthesize()
 * finds a name in either table and renders it afresh on each call, so keeping the result is up to
 * the caller. The state shared between calls is the sine table and the song list, both built on
 * first use and read-only afterwards.
 */
#include "engine/audio/synth.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

namespace engine::audio {
namespace {

// Every clip here is mono sample data at this rate, and all note times are turned into sample
// counts with it.
constexpr int kRate = 22050;
constexpr double kTau = 6.283185307179586;

// A new wave needs a case in Buffer::add() and a branch in add_wave(), whose final else treats
// whatever is left as noise.
enum class Wave { Sine, Square, Triangle, Saw, Noise };

// Table sine: music renders millions of oscillator samples and std::sin would dominate cold start.
struct SineTable {
    // The table has N + 1 entries so that interpolation can read v[i + 1] at the last index, 2047,
    // without a wrap test. Phase 0.25 gives x = 512, the entry holding sin(π/2) = 1.
    static constexpr int N = 2048;
    std::array<float, N + 1> v{};
    SineTable() {
        for (int i = 0; i <= N; ++i) v[i] = float(std::sin(kTau * i / N));
    }
    float operator()(float phase) const {  // phase in [0,1)
        float x = phase * N;
        int i = int(x);
        float f = x - float(i);
        return v[i] + (v[i + 1] - v[i]) * f;
    }
};
const SineTable& sine_table() {
    // A function-local static is initialised once even when two threads arrive together, which
    // matters because clips can be rendered on the warm-up thread and on demand at the same time.
    static const SineTable t;
    return t;
}

// Equal temperament around note 69 = 440 Hz: 12 notes up doubles the frequency, so 81 gives 880 Hz
// and 57 gives 220 Hz.
double midi_hz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// One tone or noise burst. The effects fill it with designated initialisers, which must follow the
// declaration order, so moving a field breaks those calls.
struct Note {
    double start = 0;     // seconds
    double dur = 0.1;     // seconds, including release
    double hz = 440;
    // The glide ratio is hz_end / hz, so a swept note needs a nonzero `hz`.
    double hz_end = 0;    // 0: no sweep; else exponential glide to this frequency
    Wave wave = Wave::Square;
    float amp = 0.5f;
    double attack = 0.004;
    // The level after t seconds is exp(-decay * t): a rate of 120 leaves about 0.027 after 0.03 s,
    // and 0 holds the level until the release.
    double decay = 0;     // exponential decay rate per second
    double release = 0.02;
    // Read by the square wave only: the fraction of each cycle spent high.
    float duty = 0.5f;
    float lowpass = 1.f;  // one-pole coefficient, 1 = open
    float vibrato = 0;    // depth in semitones at 5.5 Hz
};

// Accumulates notes, then gives its samples away once through finish(). With `wrap` set, the part
// of a note past the end continues from the start; otherwise it is dropped.
class Buffer {
public:
    Buffer(double seconds, bool wrap) : s_(size_t(seconds * kRate + 0.5), 0.f), wrap_(wrap) {}

    // Choosing the wave here, once per note, lets add_wave() settle its wave branches at compile
    // time instead of testing them for every sample.
    void add(const Note& n) {
        switch (n.wave) {
            case Wave::Sine: return add_wave<Wave::Sine>(n);
            case Wave::Square: return add_wave<Wave::Square>(n);
            case Wave::Triangle: return add_wave<Wave::Triangle>(n);
            case Wave::Saw: return add_wave<Wave::Saw>(n);
            case Wave::Noise: return add_wave<Wave::Noise>(n);
        }
    }

    template <Wave W>
    void add_wave(const Note& n) {
        const auto& sine = sine_table();
        const int64_t len = int64_t(s_.size());
        // The start must not be negative, because this becomes an index into the buffer without a
        // lower bound check.
        const int64_t first = int64_t(n.start * kRate);
        const int64_t count = int64_t(n.dur * kRate);
        // A count of zero would divide by zero in the sweep exponent below, and an empty buffer
        // has nowhere to write.
        if (len == 0 || count <= 0) return;
        float phase = 0, lfo = 0;
        // The per-sample factor whose count-th power is the whole glide. For "pop", 380 to 1100 Hz
        // over 1984 samples gives about 1.00054.
        const double sweep = n.hz_end > 0 ? std::pow(n.hz_end / n.hz, 1.0 / double(count)) : 1.0;
        float inc = float(n.hz / kRate);
        const float fsweep = float(sweep);
        // Decay as a running product saves an exp() per sample; a rate of 30 multiplies the level
        // by about 0.99864 each step.
        const float decay_mul = float(std::exp(-n.decay / kRate));
        // Treats a semitone as a fixed fraction of the frequency, close enough at small depths: a
        // vibrato of 0.3 swings the pitch by about 1.7% each way.
        const float vib = 0.0578f * n.vibrato;
        float dec = 1.f, lp = 0.f;
        // Seeding from the start sample makes a render repeatable, while bursts at different times
        // in a clip still get different noise.
        uint32_t rng = 0x9e3779b9u ^ uint32_t(first * 2654435761u);
        // At least one sample each, so a zero attack or release doesn't divide by zero in the
        // reciprocals.
        const int64_t att = std::max<int64_t>(1, int64_t(n.attack * kRate));
        const int64_t rel = std::max<int64_t>(1, int64_t(n.release * kRate));
        const float inv_att = 1.f / float(att), inv_rel = 1.f / float(rel);
        int64_t at = first;
        for (int64_t i = 0; i < count; ++i, ++at) {
            // `at` runs separately from `i` so the envelope keeps its place across the wrap. One
            // subtraction is enough as long as the note starts inside the buffer.
            if (at >= len) {
                if (!wrap_) break;
                at -= len;  // music tails wrap to the start so the loop seam is seamless
            }
            float v;
            // Phase runs from 0 to 1 per cycle. A square with duty 0.25 is 1.2 for a quarter of
            // the cycle and -0.4 for the rest, which averages to 0; the triangle starts at +1,
            // reaches -1 at phase 0.5 and climbs back.
            if constexpr (W == Wave::Sine) v = sine(phase);
            else if constexpr (W == Wave::Square) v = 1.6f * ((phase < n.duty ? 1.f : 0.f) - n.duty);  // zero mean at any duty
            else if constexpr (W == Wave::Triangle) v = 4.f * (phase < 0.5f ? 0.5f - phase : phase - 0.5f) - 1.f;
            else if constexpr (W == Wave::Saw) v = (2.f * phase - 1.f) * 0.7f;
            else {
                // Unsigned overflow is well defined and does the mixing here; read as signed and
                // scaled, the value lies within -1..1. Noise never reads the phase, so its note's
                // `hz` has no audible effect.
                rng = rng * 1664525u + 1013904223u;
                v = float(int32_t(rng)) * (1.f / 2147483648.f);
            }
            // The filter moves this fraction of the way towards the new sample: 1 passes it
            // unchanged, smaller values dull the sound.
            lp += (v - lp) * n.lowpass;
            // Decay, attack and release multiply, so they may overlap in a short note. The attack
            // makes the first sample 0 and the release brings the last down to 1/rel, which avoids
            // clicks at the edges.
            float env = dec;
            if (i < att) env *= float(i) * inv_att;
            if (i > count - rel) env *= float(count - i) * inv_rel;
            s_[size_t(at)] += lp * env * n.amp;
            dec *= decay_mul;
            float step = inc;
            if (vib != 0) {
                step *= 1.f + vib * sine(lfo);
                lfo += 5.5f / kRate;
                if (lfo >= 1) lfo -= 1;
            }
            // Wrapping the phase right after the step keeps it below 1, as the sine table's
            // indexing requires.
            phase += step;
            while (phase >= 1) phase -= 1;
            // The glide changes `inc` and not `step`, so vibrato swings around the gliding pitch
            // without accumulating.
            if (fsweep != 1.f) inc *= fsweep;
        }
    }

    // Peak-normalises so no clip can overflow the mix on its own.
    std::vector<float> finish(float peak) {
        // An all-zero buffer has no peak to divide by and is left as it is. Quiet clips are scaled
        // up as well as loud ones down, so note amplitudes only set the balance within a clip, and
        // `peak` sets its loudness.
        float m = 0;
        for (float v : s_) m = std::max(m, std::abs(v));
        if (m > 0) {
            float k = peak / m;
            for (float& v : s_) v *= k;
        }
        // A member isn't moved implicitly on return, so this avoids copying a whole song; the
        // buffer must not be used afterwards.
        return std::move(s_);
    }

private:
    std::vector<float> s_;
    bool wrap_;
};

// Taking the buffer by rvalue reference makes callers write std::move, a sign that its samples are
// consumed.
ClipPtr make_clip(std::string_view name, Buffer&& b, float peak, bool loop) {
    auto c = std::make_shared<Clip>();
    c->name = std::string(name);
    c->sample_rate = kRate;
    c->samples = b.finish(peak);
    c->loopable = loop;
    return c;
}

// ---- effects -------------------------------------------------------------

ClipPtr fx_click() {
    Buffer b(0.03, false);
    b.add({.dur = 0.03, .hz = 1800, .hz_end = 1200, .wave = Wave::Square, .amp = 0.5f, .attack = 0.001, .decay = 120, .release = 0.005, .duty = 0.25f});
    return make_clip("click", std::move(b), 0.6f, false);
}

ClipPtr fx_pop() {
    Buffer b(0.09, false);
    b.add({.dur = 0.09, .hz = 380, .hz_end = 1100, .wave = Wave::Sine, .amp = 0.8f, .attack = 0.002, .decay = 30, .release = 0.02});
    return make_clip("pop", std::move(b), 0.7f, false);
}

ClipPtr fx_coin() {
    Buffer b(0.36, false);
    b.add({.start = 0, .dur = 0.07, .hz = midi_hz(83), .wave = Wave::Square, .amp = 0.5f, .release = 0.005});
    // Starts just as the first note ends, and 0.07 + 0.29 fills the 0.36 s buffer exactly.
    b.add({.start = 0.07, .dur = 0.29, .hz = midi_hz(88), .wave = Wave::Square, .amp = 0.5f, .decay = 9, .release = 0.05});
    return make_clip("coin", std::move(b), 0.6f, false);
}

ClipPtr fx_eat() {
    Buffer b(0.34, false);
    // Three noise bursts at 0, 0.11 and 0.22 s; the next loop puts a falling triangle tone under
    // each one to give it body.
    for (int i = 0; i < 3; ++i)
        b.add({.start = i * 0.11, .dur = 0.08, .hz = 1, .wave = Wave::Noise, .amp = 0.7f, .attack = 0.003, .decay = 35, .release = 0.02, .lowpass = 0.18f});
    for (int i = 0; i < 3; ++i)
        b.add({.start = i * 0.11, .dur = 0.06, .hz = 180, .hz_end = 90, .wave = Wave::Triangle, .amp = 0.5f, .decay = 40});
    return make_clip("eat", std::move(b), 0.7f, false);
}

ClipPtr fx_match() {
    Buffer b(0.42, false);
    const int notes[] = {84, 88, 91};
    for (int i = 0; i < 3; ++i)
        b.add({.start = i * 0.08, .dur = 0.18, .hz = midi_hz(notes[i]), .wave = Wave::Triangle, .amp = 0.6f, .decay = 10, .release = 0.05});
    // Enters at 0.24 s, the next 0.08 s step after the three chord notes, and an octave above the
    // first of them (84 + 12).
    b.add({.start = 0.24, .dur = 0.18, .hz = midi_hz(96), .wave = Wave::Sine, .amp = 0.4f, .decay = 12, .release = 0.08});
    return make_clip("match", std::move(b), 0.65f, false);
}

ClipPtr fx_mismatch() {
    Buffer b(0.36, false);
    b.add({.start = 0, .dur = 0.15, .hz = midi_hz(64), .wave = Wave::Square, .amp = 0.4f, .release = 0.02, .duty = 0.3f, .lowpass = 0.4f});
    b.add({.start = 0.16, .dur = 0.2, .hz = midi_hz(60), .hz_end = midi_hz(58), .wave = Wave::Square, .amp = 0.4f, .decay = 4, .release = 0.06, .duty = 0.3f, .lowpass = 0.4f});
    return make_clip("mismatch", std::move(b), 0.45f, false);
}

ClipPtr fx_win() {
    Buffer b(1.2, false);
    const int notes[] = {72, 76, 79, 84};
    for (int i = 0; i < 4; ++i) {
        // The last note is held: it starts at 0.39 s and ends at 1.09 s, inside the 1.2 s buffer,
        // and it alone decays and has vibrato.
        double d = i == 3 ? 0.7 : 0.13;
        b.add({.start = i * 0.13, .dur = d, .hz = midi_hz(notes[i]), .wave = Wave::Square, .amp = 0.35f, .decay = i == 3 ? 2.5 : 0, .release = 0.05, .duty = 0.25f, .vibrato = i == 3 ? 0.15f : 0});
        b.add({.start = i * 0.13, .dur = d, .hz = midi_hz(notes[i] - 12), .wave = Wave::Triangle, .amp = 0.35f, .decay = i == 3 ? 2.5 : 0, .release = 0.05});
    }
    return make_clip("win", std::move(b), 0.7f, false);
}

ClipPtr fx_lose() {
    Buffer b(1.3, false);
    const int notes[] = {67, 66, 65, 64};
    for (int i = 0; i < 4; ++i) {
        double d = i == 3 ? 0.65 : 0.22;
        // Only the last note glides, from 64 down to 62; a `hz_end` of 0 leaves the others steady.
        b.add({.start = i * 0.22, .dur = d, .hz = midi_hz(notes[i]), .hz_end = i == 3 ? midi_hz(62) : 0, .wave = Wave::Triangle, .amp = 0.5f, .decay = 1.5, .release = 0.06, .vibrato = i == 3 ? 0.3f : 0});
        b.add({.start = i * 0.22, .dur = d, .hz = midi_hz(notes[i] - 12), .wave = Wave::Square, .amp = 0.15f, .decay = 1.5, .release = 0.06, .duty = 0.4f, .lowpass = 0.25f});
    }
    return make_clip("lose", std::move(b), 0.65f, false);
}

// The pet's happy chirp when touched: two quick rising sine blips, the second higher.
ClipPtr fx_kivo_happy() {
    Buffer b(0.34, false);
    b.add({.start = 0, .dur = 0.12, .hz = midi_hz(79), .hz_end = midi_hz(86), .wave = Wave::Sine, .amp = 0.6f, .attack = 0.006, .decay = 8, .release = 0.03});
    b.add({.start = 0.13, .dur = 0.18, .hz = midi_hz(84), .hz_end = midi_hz(91), .wave = Wave::Sine, .amp = 0.6f, .attack = 0.006, .decay = 6, .release = 0.05, .vibrato = 0.2f});
    // Sits an octave below the second blip's starting note and at a third of its amplitude, so it
    // thickens the tone without being heard as a separate note.
    b.add({.start = 0.13, .dur = 0.18, .hz = midi_hz(72), .wave = Wave::Triangle, .amp = 0.2f, .attack = 0.01, .decay = 8, .release = 0.05});
    return make_clip("kivo_happy", std::move(b), 0.6f, false);
}

ClipPtr fx_card_flip() {
    Buffer b(0.09, false);
    // The attack takes a third of the note, so the noise swells like a swish before the short tone
    // at 0.05 s marks the landing.
    b.add({.dur = 0.09, .hz = 1, .wave = Wave::Noise, .amp = 0.6f, .attack = 0.03, .decay = 20, .release = 0.04, .lowpass = 0.35f});
    b.add({.start = 0.05, .dur = 0.03, .hz = 900, .hz_end = 600, .wave = Wave::Triangle, .amp = 0.25f, .decay = 60});
    return make_clip("card_flip", std::move(b), 0.55f, false);
}

ClipPtr fx_hit() {
    Buffer b(0.22, false);
    // A fast drop from 150 to 45 Hz makes the thump; the shorter noise burst on top supplies the
    // impact.
    b.add({.dur = 0.2, .hz = 150, .hz_end = 45, .wave = Wave::Sine, .amp = 0.9f, .attack = 0.002, .decay = 14, .release = 0.03});
    b.add({.dur = 0.12, .hz = 1, .wave = Wave::Noise, .amp = 0.6f, .attack = 0.001, .decay = 30, .release = 0.03, .lowpass = 0.5f});
    return make_clip("hit", std::move(b), 0.8f, false);
}

ClipPtr fx_block() {
    Buffer b(0.3, false);
    b.add({.dur = 0.3, .hz = 1230, .wave = Wave::Square, .amp = 0.3f, .attack = 0.001, .decay = 16, .release = 0.04, .duty = 0.5f, .lowpass = 0.3f});
    // 1787 Hz is not a whole multiple of the 1230 Hz square, so the two ring against each other
    // like struck metal instead of blending into one note.
    b.add({.dur = 0.3, .hz = 1787, .wave = Wave::Sine, .amp = 0.4f, .attack = 0.001, .decay = 12, .release = 0.04});
    b.add({.dur = 0.04, .hz = 1, .wave = Wave::Noise, .amp = 0.5f, .decay = 60, .release = 0.01, .lowpass = 0.6f});
    return make_clip("block", std::move(b), 0.7f, false);
}

// ---- music -----------------------------------------------------------------

struct Chord {
    int root;                 // midi note of the bass
    std::array<int, 3> tones; // midi notes of the pad
};

struct Song {
    std::string_view name;
    double bpm;
    // Used as a divisor in render_song(), so it must be at least 1.
    int bars_per_chord;
    std::vector<Chord> chords;
    // Must not be empty, since the position is taken modulo its size, and a value above 3 would
    // index past the chord tones.
    std::vector<int> lead;  // per eighth note: index into the chord tones +12 (0..2), -1 rest, 3 = top octave root
    Wave lead_wave;
    Wave pad_wave;
    bool drums;
    bool bells;  // sparse sine bells instead of a pulse lead
    float bass_amp;
};

// Lays pad, bass, optional drums and lead over each bar in turn. The length is a whole number of
// bars, so the loop stays in time: 8 bars at 112 bpm last 8 * 4 * 60 / 112, about 17.1 s.
ClipPtr render_song(const Song& s) {
    const double beat = 60.0 / s.bpm;
    const double bar = 4 * beat;
    const int bars = int(s.chords.size()) * s.bars_per_chord;
    // Wrapping lets the last bar's pad and ringing notes run over into the start, where they are
    // heard when the clip loops.
    Buffer b(bars * bar, true);
    for (int k = 0; k < bars; ++k) {
        const Chord& c = s.chords[size_t(k / s.bars_per_chord)];
        const double t0 = k * bar;
        // pad: the chord held for the bar, slow attack so bar changes blend
        for (int tone : c.tones)
            b.add({.start = t0, .dur = bar * 1.05, .hz = midi_hz(tone), .wave = s.pad_wave, .amp = 0.11f, .attack = bar * 0.3, .release = bar * 0.3, .lowpass = 0.25f});
        // bass on every beat (every half bar when calm)
        const int hits = s.drums ? 8 : 2;
        // With drums the bar has 8 steps, so the bass plays eighth notes with every second one an
        // octave up; without them it plays twice per bar. Each note fills 90% of its step, leaving
        // a small gap before the next.
        const double step = bar / hits;
        for (int i = 0; i < hits; ++i)
            b.add({.start = t0 + i * step, .dur = step * 0.9, .hz = midi_hz(c.root + ((s.drums && i % 2) ? 12 : 0)), .wave = Wave::Triangle, .amp = s.bass_amp, .attack = 0.005, .decay = 3, .release = 0.03});
        if (s.drums) {
            // Each beat gets a low falling sine and, half a beat later, a short noise tick. The
            // second and fourth beats (i = 1 and 3) add a longer, duller noise burst.
            for (int i = 0; i < 4; ++i) {
                double t = t0 + i * beat;
                b.add({.start = t, .dur = 0.14, .hz = 120, .hz_end = 45, .wave = Wave::Sine, .amp = 0.45f, .attack = 0.001, .decay = 18});
                b.add({.start = t + beat / 2, .dur = 0.04, .hz = 1, .wave = Wave::Noise, .amp = 0.12f, .attack = 0.001, .decay = 80, .lowpass = 0.9f});
                if (i % 2)
                    b.add({.start = t, .dur = 0.12, .hz = 1, .wave = Wave::Noise, .amp = 0.22f, .attack = 0.001, .decay = 28, .lowpass = 0.5f});
            }
        }
        // lead: eighth notes picked from the chord so every step is consonant
        for (int i = 0; i < 8; ++i) {
            // The pattern runs on across bars: 16 entries span two bars, so odd bars use its
            // second half over their own chord.
            int pick = s.lead[size_t((k * 8 + i) % int(s.lead.size()))];
            if (pick < 0) continue;
            // For tones {60, 64, 67}, pick 1 gives 64 + 12 = 76 and pick 3 gives 60 + 24 = 84.
            int note = pick == 3 ? c.tones[0] + 24 : c.tones[size_t(pick)] + 12;
            double t = t0 + i * beat / 2;
            // Bells play a further octave up and ring for 2.5 beats, overlapping the notes that
            // follow; the pulse lead stops just short of its half-beat slot.
            if (s.bells)
                b.add({.start = t, .dur = beat * 2.5, .hz = midi_hz(note + 12), .wave = Wave::Sine, .amp = 0.2f, .attack = 0.003, .decay = 2.2, .release = 0.3});
            else
                b.add({.start = t, .dur = beat * 0.45, .hz = midi_hz(note), .wave = s.lead_wave, .amp = 0.16f, .attack = 0.004, .decay = 4, .release = 0.03, .duty = 0.25f, .lowpass = 0.5f});
        }
    }
    // All songs get the same peak, so switching music doesn't jump in level because of how many
    // layers a song has.
    return make_clip(s.name, std::move(b), 0.55f, true);
}

// Built on the first call and never changed, so references into it stay valid for the rest of the
// run.
const std::vector<Song>& songs() {
    static const std::vector<Song> all = {
        // bright and easy-going: C G Am F
        {"music_main", 112, 1,
         {{48, {60, 64, 67}}, {43, {59, 62, 67}}, {45, {60, 64, 69}}, {41, {60, 65, 69}},
          {48, {60, 64, 67}}, {43, {59, 62, 67}}, {41, {60, 65, 69}}, {43, {59, 62, 67}}},
         {0, -1, 1, 2, -1, 1, 0, -1, 2, 1, 0, 1, 3, -1, 2, -1},
         Wave::Square, Wave::Triangle, false, false, 0.3f},
        // playful bouncing arpeggios: F Dm Bb C
        {"music_memory", 126, 1,
         {{41, {60, 65, 69}}, {38, {62, 65, 69}}, {46, {62, 65, 70}}, {48, {60, 64, 67}},
          {41, {60, 65, 69}}, {38, {62, 65, 69}}, {43, {62, 67, 70}}, {48, {60, 64, 67}}},
         {0, 1, 2, 1, 3, 2, 1, 2, 0, 2, 1, 3, 2, 1, 0, -1},
         Wave::Square, Wave::Triangle, false, false, 0.26f},
        // driving minor with a beat: Am F C G
        {"music_training", 140, 1,
         {{45, {60, 64, 69}}, {41, {60, 65, 69}}, {48, {60, 64, 67}}, {43, {59, 62, 67}},
          {45, {60, 64, 69}}, {41, {60, 65, 69}}, {43, {59, 62, 67}}, {40, {59, 64, 68}}},
         {0, 0, 2, 0, 1, 0, 3, 2, 0, 0, 2, 0, 1, 2, 1, -1},
         Wave::Saw, Wave::Square, true, false, 0.34f},
        // calm pads and sparse bells: Dm7 G Am7 C
        {"music_temple", 70, 1,
         {{38, {60, 65, 69}}, {43, {59, 62, 67}}, {45, {60, 64, 67}}, {48, {60, 64, 67}}},
         {0, -1, -1, 2, -1, -1, 1, -1, -1, 3, -1, -1, 1, -1, -1, -1},
         Wave::Sine, Wave::Sine, false, true, 0.22f},
    };
    return all;
}

// Pairs a name with a function pointer, so the table is a compile-time constant and nothing is
// rendered until that effect is asked for.
struct Effect {
    std::string_view name;
    ClipPtr (*render)();
};

constexpr Effect kEffects[] = {
    {"click", fx_click}, {"pop", fx_pop},           {"coin", fx_coin},   {"eat", fx_eat},
    {"match", fx_match}, {"mismatch", fx_mismatch}, {"win", fx_win},     {"lose", fx_lose},
    {"card_flip", fx_card_flip}, {"hit", fx_hit},   {"block", fx_block}, {"kivo_happy", fx_kivo_happy},
};

// Must be kept in step with kEffects and songs(). synthesize() doesn't consult it, but
// SceneAudio::clip_name() does: a clip missing here would still render by its exact name, yet
// "CardFlip" style names would not be mapped to it.
constexpr std::string_view kNames[] = {
    "click", "pop", "coin", "eat", "match", "mismatch", "win", "lose", "card_flip", "hit", "block", "kivo_happy",
    "music_main", "music_memory", "music_training", "music_temple",
};

}  // namespace

// The span views a static array, so callers may keep it, and listing the names doesn't build the
// song tables.
std::span<const std::string_view> synth_clip_names() { return kNames; }

// Effects are searched first, so asking for one never builds the song list. An unknown name gives
// null, and matching is exact and case-sensitive.
ClipPtr synthesize(std::string_view name) {
    for (const auto& e : kEffects)
        if (e.name == name) return e.render();
    for (const auto& s : songs())
        if (s.name == name) return render_song(s);
    return nullptr;
}

}  // namespace engine::audio
