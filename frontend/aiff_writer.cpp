// The AIFF writer: signed big-endian PCM, 16 or 8 bits (AIFF has no other
// sample kinds), with a 54-byte header.
#include "frontend/audio_file_writer.h"
#include "player/output/encodings.h"

namespace {

const char default_name[] = "output.aiff";

// Data bytes become sample frames: halved for stereo, then halved again for 16-bit. With 176400
// bytes of 16-bit stereo, frames is 44100, the outer chunk gets 176446 and the sound chunk 176408.
int aiff_size_fields(const AudioFileWriter *w, HeaderSizeField out[4]) {
    const int32 enc = w->pm->encoding;
    uint64 frames = w->bytes_output;
    if (!(enc & ENC_MONO)) frames /= 2;
    if (enc & ENC_16BIT) frames /= 2;
    // 46 is the 54-byte header less the 8 bytes of the outer id and size. The 8 added to the sound
    // chunk covers its two zero fields.
    out[0] = {4, saturate_size32(w->bytes_output + 46)};
    out[1] = {22, saturate_size32(frames)};
    out[2] = {42, saturate_size32(w->bytes_output + 8)};
    return 3;
}

AudioFileWriter aiff_writer = {&aiff_play_mode, default_name, "%s: Update AIFF header", true,
                               aiff_size_fields, 0, 0, 0, 0};

// The rate as a big-endian IEEE 754 80-bit extended number.
void put_extended_rate(std::vector<uint8> &h, uint32 rate) {
    // Rate 0 keeps exponent and mantissa at zero, since the search for the top bit would find
    // none.
    uint16 exponent = 0;
    uint64 mantissa = 0;
    if (rate != 0) {
        int top = 31;
        while (!(rate & (1u << top))) top--;
        exponent = static_cast<uint16>(16383 + top);
        // The highest set bit moves to bit 63, because this format stores the leading 1. For 44100
        // top is 15, so the exponent is 16398 and the mantissa 0xAC44000000000000.
        mantissa = static_cast<uint64>(rate) << (63 - top);
    }
    put_u16(h, exponent, true);
    put_u32(h, static_cast<uint32>(mantissa >> 32), true);
    put_u32(h, static_cast<uint32>(mantissa), true);
}

int aiff_open(void) {
    PlayMode *pm = &aiff_play_mode;
    // The swap bit is dropped again for 8-bit samples by the consistency rule.
    pm->encoding = validate_encoding(pm->encoding, ENC_SIGNED | ENC_BYTESWAP, ENC_ULAW | ENC_ALAW);

    // Read after validate_encoding, so the header describes the encoding really written.
    const int32 enc = pm->encoding;
    std::vector<uint8> h;
    put_fourcc(h, "FORM");
    // Placeholder for the field at offset 4; the other two lie at 22 and 42. Moving a header field
    // means changing aiff_size_fields too.
    put_u32(h, 0xFFFFFFFFu, true);
    put_fourcc(h, "AIFF");
    put_fourcc(h, "COMM");
    put_u32(h, 18, true);
    put_u16(h, (enc & ENC_MONO) ? 1 : 2, true);
    put_u32(h, 0xFFFFFFFFu, true);
    put_u16(h, (enc & ENC_16BIT) ? 16 : 8, true);
    put_extended_rate(h, static_cast<uint32>(pm->rate));
    put_fourcc(h, "SSND");
    put_u32(h, 0xFFFFFFFFu, true);
    put_u32(h, 0, true);
    put_u32(h, 0, true);
    return audio_file_open(&aiff_writer, h);
}

void aiff_close(void) { audio_file_close(&aiff_writer); }
int aiff_output(char *buf, int32 bytes) { return audio_file_output(&aiff_writer, buf, bytes); }

}  // namespace

PlayMode aiff_play_mode = {
    44100, ENC_SIGNED | ENC_16BIT | ENC_BYTESWAP, MODE_PCM, -1, {0, 0, 0, 0, 0},
    "AIFF file", 'a', default_name,
    aiff_open, aiff_close, aiff_output, audio_file_acntl,
};
