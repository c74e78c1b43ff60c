// The Sun AU writer: big-endian 16-bit or signed 8-bit linear, mu-law or
// A-law; the header's annotation is the output name.
#include <cstring>

#include "frontend/audio_file_writer.h"
#include "player/output/encodings.h"

namespace {

const char default_name[] = "output.au";

int au_size_fields(const AudioFileWriter *w, HeaderSizeField out[4]) {
    // The size counts sample data only, so the annotation's length does not matter here; the
    // field's offset of 8 is fixed.
    out[0] = {8, saturate_size32(w->bytes_output)};
    return 1;
}

AudioFileWriter au_writer = {&au_play_mode, default_name, "%s: Update au header (size=%u)", true,
                             au_size_fields, 0, 0, 0, 0};

int au_open(void) {
    PlayMode *pm = &au_play_mode;
    // Mu-law and A-law keep 0 here: their samples are single coded bytes, with neither sign nor
    // byte order to force.
    int32 include_enc = 0;
    if (pm->encoding & ENC_16BIT)
        include_enc = ENC_SIGNED | ENC_BYTESWAP;
    else if (!(pm->encoding & (ENC_ULAW | ENC_ALAW)))
        include_enc = ENC_SIGNED;
    pm->encoding = validate_encoding(pm->encoding, include_enc, 0);

    const int32 enc = pm->encoding;
    const char *name = audio_file_name(&au_writer);
    // The annotation is written without a terminating zero; its length shows only in the data
    // offset.
    const char *annotation = std::strcmp(name, "-") == 0 ? "(stdout)" : name;
    const size_t n = std::strlen(annotation);
    // The law bits are tested before the width, so a law encoding takes its own code first.
    const uint32 encoding = (enc & ENC_ULAW) ? 1 : (enc & ENC_ALAW) ? 27 : (enc & ENC_16BIT) ? 3 : 2;
    std::vector<uint8> h;
    put_fourcc(h, ".snd");
    // Where the samples start: 24 fixed bytes plus the annotation. For "output.au" that is 33, for
    // "(stdout)" 32.
    put_u32(h, saturate_size32(24 + n), true);
    // The data size is unknown until samples arrive; au_size_fields names this same offset, 8.
    put_u32(h, 0xFFFFFFFFu, true);
    put_u32(h, encoding, true);
    put_u32(h, static_cast<uint32>(pm->rate), true);
    put_u32(h, (enc & ENC_MONO) ? 1 : 2, true);
    h.insert(h.end(), annotation, annotation + n);
    return audio_file_open(&au_writer, h);
}

void au_close(void) { audio_file_close(&au_writer); }
int au_output(char *buf, int32 bytes) { return audio_file_output(&au_writer, buf, bytes); }

}  // namespace

PlayMode au_play_mode = {
    8000, ENC_MONO | ENC_ULAW, MODE_PCM, -1, {0, 0, 0, 0, 0},
    "Sun audio file", 'u', default_name,
    au_open, au_close, au_output, audio_file_acntl,
};
