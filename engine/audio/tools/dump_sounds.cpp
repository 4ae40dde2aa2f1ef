// kivo-sounds OUTDIR: writes every built-in clip as a 16-bit WAV, for listening to them.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/audio/synth.hpp"

namespace {

// Low byte first, as WAV wants, whatever the host's own byte order: 0x1234 is written as 34 12.
void put16(std::ofstream& o, uint16_t v) { o.put(char(v & 0xff)).put(char(v >> 8)); }
void put32(std::ofstream& o, uint32_t v) {
    put16(o, uint16_t(v & 0xffff));
    put16(o, uint16_t(v >> 16));
}

bool write_wav(const std::filesystem::path& path, const engine::audio::Clip& c) {
    std::ofstream o(path, std::ios::binary);
    const uint32_t bytes = uint32_t(c.samples.size() * 2);
    o.write("RIFF", 4);
    // Counts everything after this field: 36 bytes of header still to come plus the samples. 1000
    // samples give 2036.
    put32(o, 36 + bytes);
    o.write("WAVEfmt ", 8);
    put32(o, 16);
    put16(o, 1);  // PCM
    put16(o, 1);  // mono
    put32(o, uint32_t(c.sample_rate));
    put32(o, uint32_t(c.sample_rate * 2));
    put16(o, 2);
    put16(o, 16);
    o.write("data", 4);
    put32(o, bytes);
    // Clamped before scaling, so a sample beyond full scale stays at 32767 or -32767 instead of
    // wrapping round in int16_t. 0.5 becomes 16384.
    for (float v : c.samples) put16(o, uint16_t(int16_t(std::lround(std::fmax(-1.f, std::fmin(1.f, v)) * 32767.f))));
    // A failed open or write leaves the stream failed, so one test here reports either.
    return bool(o);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    int status = 0;
    for (auto name : engine::audio::synth_clip_names()) {
        auto clip = engine::audio::synthesize(name);
        auto path = dir / (std::string(name) + ".wav");
        // A missing clip is caught before it is dereferenced. One failure sets the exit status,
        // and the remaining clips are still tried.
        if (!clip || !write_wav(path, *clip)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            status = 1;
            continue;
        }
        std::printf("%s  %.2f s\n", path.c_str(), clip->duration());
    }
    return status;
}
