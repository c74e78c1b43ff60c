// The RIFF WAVE writer: 16-bit signed little-endian, 8-bit unsigned,
// mu-law or A-law, with a 44-byte header.
#include "frontend/audio_file_writer.h"
#include "player/output/encodings.h"

namespace {

const char default_name[] = "output.wav";

// The RIFF size leaves out the first 8 bytes of the file, so it is the data size plus the other 36
// header bytes: 1000 bytes of audio give 1036 at offset 4 and 1000 at offset 40. The return value
// is the number of entries filled.
int wave_size_fields(const AudioFileWriter *w, HeaderSizeField out[4]) {
    out[0] = {4, saturate_size32(w->bytes_output + 36)};
    out[1] = {40, saturate_size32(w->bytes_output)};
    return 2;
}

AudioFileWriter wave_writer = {&wave_play_mode, default_name, "%s: Update RIFF WAVE header (size=%u)",
                               false, wave_size_fields, 0, 0, 0, 0};

int wave_open(void) {
    PlayMode *pm = &wave_play_mode;
    int32 include_enc = 0, exclude_enc = 0;
    // WAVE samples of 16 bits are signed and little-endian, those of 8 bits unsigned; mu-law and
    // A-law pass with no demands.
    if (pm->encoding & ENC_16BIT) {
        include_enc = ENC_SIGNED;
        exclude_enc = ENC_BYTESWAP;
    } else if (!(pm->encoding & (ENC_ULAW | ENC_ALAW))) {
        exclude_enc = ENC_SIGNED;
    }
    pm->encoding = validate_encoding(pm->encoding, include_enc, exclude_enc);

    // Read only after validate_encoding, whose result may differ from the request; the header must
    // describe the final encoding.
    const int32 enc = pm->encoding;
    const uint32 channels = (enc & ENC_MONO) ? 1 : 2;
    const uint32 sample_bytes = (enc & ENC_16BIT) ? 2 : 1;
    const uint32 format = (enc & ENC_ALAW) ? 6 : (enc & ENC_ULAW) ? 7 : 1;
    std::vector<uint8> h;
    put_fourcc(h, "RIFF");
    // Both sizes are unknown until the audio is written; wave_size_fields gives their offsets and
    // final values.
    put_u32(h, 0xFFFFFFFFu, false);
    put_fourcc(h, "WAVE");
    put_fourcc(h, "fmt ");
    put_u32(h, 16, false);
    put_u16(h, format, false);
    put_u16(h, channels, false);
    put_u32(h, static_cast<uint32>(pm->rate), false);
    // At 32000 Hz, stereo and 16 bits this is 128000 bytes a second, with 4 bytes per sample frame
    // in the next field.
    put_u32(h, static_cast<uint32>(pm->rate) * channels * sample_bytes, false);
    put_u16(h, channels * sample_bytes, false);
    put_u16(h, sample_bytes * 8, false);
    put_fourcc(h, "data");
    put_u32(h, 0xFFFFFFFFu, false);
    return audio_file_open(&wave_writer, h);
}

void wave_close(void) { audio_file_close(&wave_writer); }
int wave_output(char *buf, int32 bytes) { return audio_file_output(&wave_writer, buf, bytes); }

}  // namespace

PlayMode wave_play_mode = {
    32000, ENC_SIGNED | ENC_16BIT, MODE_PCM, -1, {0, 0, 0, 0, 0},
    "RIFF WAVE file", 'w', default_name,
    wave_open, wave_close, wave_output, audio_file_acntl,
};
